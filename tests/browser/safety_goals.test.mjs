// Safety goals and the ASIL on the page: the end effects offered are the chosen product type's,
// they follow a change of product type and of language, a half-filled goal is told in place, and
// the goals reach generate, whose workbook then has the FMEDA sheet.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  SOURCE_DIR, chooseFile, launchBrowser, noDialogs, openPage, recordRpc, requirements, startEngine,
} from './harness.mjs';

const tools = await requirements();
const BOARD = path.join(SOURCE_DIR, 'examples', 'body_controller', 'body_controller.kicad_sch');
let engine;
let browser;

before(async () => {
  engine = await startEngine({ acceptTerms: true });
  browser = await launchBrowser(tools);
});

after(async () => {
  await browser?.close();
  await engine?.stop('safety_goals');
});

async function productTypes() {
  const answer = await fetch(engine.url + '/rpc', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Faultweave-Token': engine.token },
    body: JSON.stringify({ id: 1, method: 'profiles', params: {} }),
  });
  return (await answer.json()).result.product_types;
}

// The boxes of goal n: the value (ids) and the shown text of each.
function effectBoxes(page, n) {
  return page.$$eval(`#safetyGoals .goal:nth-of-type(${n}) .goal-effects label`, (rows) => rows.map((r) => ({
    ids: r.querySelector('input').value, text: r.querySelector('span').textContent, checked: r.querySelector('input').checked,
  })));
}

// Ticks the box of goal n holding the end-effect id; returns the ids the box stands for.
async function tick(page, n, id) {
  const boxes = page.locator(`#safetyGoals .goal:nth-of-type(${n}) .goal-effects input`);
  for (let i = 0; i < await boxes.count(); i++) {
    const ids = (await boxes.nth(i).getAttribute('value')).split(',');
    if (!ids.includes(id)) continue;
    await boxes.nth(i).check();
    return ids;
  }
  throw new Error(`no box for ${id}`);
}

test('goals name the product type\'s end effects in the page language and reach generate with the ASIL', async () => {
  const products = await productTypes();
  const node = products.find((p) => p.id === 'sensor_node');
  const body = products.find((p) => p.id === 'body_controller');
  assert.ok(node && body, 'the package has both product types');
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = noDialogs(page);
  const rpc = recordRpc(page);
  await chooseFile(page, 'schematicFile', BOARD);
  await page.click('#safetyCard summary');
  await page.selectOption('#productType', 'sensor_node');
  await page.click('#addGoalBtn');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'goalText1');

  // Every end effect of the table offered once, the ids sharing one text in one box.
  const boxes = await effectBoxes(page, 1);
  const offered = boxes.flatMap((b) => b.ids.split(','));
  assert.deepEqual([...offered].sort(), node.end_effects.map((e) => e.id).sort());
  const texts = boxes.map((b) => b.text);
  assert.equal(new Set(texts).size, texts.length, 'no text twice');
  const stuck = node.end_effects.find((e) => e.id === 'load_stuck_on');
  const both = boxes.find((b) => b.ids.split(',').includes('load_stuck_on'));
  assert.equal(both.text, `${stuck.texts.en} (S${stuck.severity})`);
  for (const e of node.end_effects.filter((x) => x.texts.en === stuck.texts.en))
    assert.ok(both.ids.split(',').includes(e.id), e.id);

  // A goal with end effects and no text: told in place, nothing sent.
  await tick(page, 1, 'load_stuck_on');
  await page.click('#generateBtn');
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#errorMsg'), 'Safety goal 1 has end effects but no text.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'goalText1');
  assert.equal(rpc.of('generate').length, 0);

  // The text kept, the tick kept where the new table holds the id, the boxes in Japanese.
  await page.fill('#goalText1', 'No unintended activation of the output');
  await page.click('#addGoalBtn');
  await page.fill('#goalText2', 'No loss of CAN communication without detection');
  await page.selectOption('#productType', 'body_controller');
  assert.equal(await page.inputValue('#goalText1'), 'No unintended activation of the output');
  const bodyBoxes = await effectBoxes(page, 1);
  assert.deepEqual(bodyBoxes.flatMap((b) => b.ids.split(',')).sort(), body.end_effects.map((e) => e.id).sort());
  // Every id ticked on the sensor node's table stays ticked, though texts now differ between them.
  const kept = bodyBoxes.filter((b) => b.checked).flatMap((b) => b.ids.split(','));
  assert.deepEqual([...kept].sort(), both.ids.split(',').sort());
  await page.click('#uiLangJa');
  const silent = body.end_effects.find((e) => e.id === 'bus_silent');
  assert.ok((await effectBoxes(page, 2)).some((b) => b.text === `${silent.texts.ja} (S${silent.severity})`));
  assert.equal(await page.textContent('#safetyCard summary'), '機能安全（FMEDA）');
  // The second goal names nothing yet: told in Japanese.
  await page.click('#generateBtn');
  await page.waitForFunction(() => document.getElementById('errorMsg').textContent.includes('安全目標 2'));
  await page.click('#uiLangEn');
  const silentIds = await tick(page, 2, 'bus_silent');
  const blockedIds = await tick(page, 2, 'bus_blocked');

  // An ASIL with the goals: both reach generate, the workbook has the FMEDA sheet.
  await page.selectOption('#asil', 'B');
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/rpc' &&
    r.request().postDataJSON()?.method === 'generate', { timeout: 120000 });
  await page.click('#generateBtn');
  const result = (await (await answer).json()).result;
  await page.locator('#successSection').waitFor({ state: 'visible' });
  const sent = rpc.of('generate').at(-1).params;
  assert.equal(sent.asil, 'B');
  assert.equal(sent.product_type, 'body_controller');
  assert.deepEqual(sent.safety_goals, [
    { text: 'No unintended activation of the output', end_effects: kept },
    { text: 'No loss of CAN communication without detection', end_effects: [...silentIds, ...blockedIds] },
  ]);
  const sheets = execFileSync('/usr/bin/python3', ['-c',
    'import sys, openpyxl; print("\\n".join(openpyxl.load_workbook(sys.argv[1], read_only=True).sheetnames))',
    result.excel_path]).toString().trim().split('\n');
  assert.ok(sheets.includes('FMEDA'), sheets.join(', '));
  dialogs();
  await page.close();
});

test('without a goal nothing is sent, and an ASIL alone is told in place', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = noDialogs(page);
  const rpc = recordRpc(page);
  await chooseFile(page, 'schematicFile', BOARD);
  await page.click('#safetyCard summary');
  await page.selectOption('#asil', 'C');
  await page.click('#generateBtn');
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#errorMsg'), 'An ASIL is chosen but no safety goal is given.');
  assert.equal(rpc.of('generate').length, 0);
  // An empty goal box counts as no goal.
  await page.selectOption('#asil', '');
  await page.click('#addGoalBtn');
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/rpc' &&
    r.request().postDataJSON()?.method === 'generate', { timeout: 120000 });
  await page.click('#generateBtn');
  await answer;
  const sent = rpc.of('generate')[0].params;
  assert.equal(sent.safety_goals, undefined);
  assert.equal(sent.asil, undefined);
  dialogs();
  await page.close();
});
