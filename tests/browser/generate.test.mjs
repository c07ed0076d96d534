// The generate flow: real runs on the example board, failures, the output-path rules, live
// progress, and response texts that hold markup.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  SOURCE_DIR, launchBrowser, openPage, recordRpc, requirements, screenshot, startEngine, tempDir, typePath, waitUntil,
} from './harness.mjs';

const tools = await requirements();
const BOARD = path.join(SOURCE_DIR, 'examples', 'body_controller', 'body_controller.kicad_sch');
const BOARD_BOM = path.join(SOURCE_DIR, 'examples', 'body_controller', 'body_controller_bom.csv');
let engine;
let browser;
let outDir;

before(async () => {
  engine = await startEngine({ acceptTerms: true });
  browser = await launchBrowser(tools);
  outDir = tempDir('fw-browser-out-');
});

after(async () => {
  await browser?.close();
  await engine?.stop('generate');
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true });
});

function generateResponse(page) {
  return page.waitForResponse((r) => new URL(r.url()).pathname === '/rpc' &&
    r.request().postDataJSON()?.method === 'generate', { timeout: 120000 });
}

// Every text the progress line shows, in order, seen from inside the page.
async function recordProgressTexts(page) {
  await page.evaluate(() => {
    window.__progressTexts = [];
    const line = document.getElementById('progressText');
    new MutationObserver(() => window.__progressTexts.push(line.textContent))
      .observe(line, { childList: true, characterData: true, subtree: true });
  });
}

test('generate on the example board shows the counts and the row total, with live progress', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  const progressAnswers = [];
  page.on('response', async (r) => {
    if (r.request().postDataJSON()?.method === 'progress') progressAnswers.push((await r.json()).result);
  });
  await recordProgressTexts(page);
  await typePath(page, 'schematic', BOARD);
  await typePath(page, 'bom', BOARD_BOM);
  await typePath(page, 'output', outDir);

  const answer = generateResponse(page);
  await page.click('#generateBtn');
  assert.equal(await page.textContent('#generateBtn'), 'Generating...');
  assert.equal(await page.locator('#generateBtn').isDisabled(), true);
  assert.equal(await page.locator('#progressSection').isVisible(), true);
  // The progress bar is wide while the engine works: screenshot of the running state.
  await screenshot(page, 'generate-running');
  const result = (await (await answer).json()).result;
  await page.locator('#successSection').waitFor({ state: 'visible' });

  assert.ok(result.total_rows > 0);
  assert.equal(result.ap_high + result.ap_medium + result.ap_low, result.total_rows);
  assert.equal(await page.textContent('#resultInfo'), `${result.total_rows} DFMEA rows generated`);
  assert.equal(await page.textContent('#apHigh'), String(result.ap_high));
  assert.equal(await page.textContent('#apMed'), String(result.ap_medium));
  assert.equal(await page.textContent('#apLow'), String(result.ap_low));
  const colour = (id) => page.locator(id).evaluate((el) => getComputedStyle(el).color);
  assert.equal(await colour('#apHigh'), 'rgb(220, 38, 38)');
  assert.equal(await colour('#apMed'), 'rgb(245, 158, 11)');
  assert.equal(await colour('#apLow'), 'rgb(34, 197, 94)');
  assert.equal(await page.locator('#progressSection').isVisible(), false);
  assert.equal(await page.locator('#errorSection').isVisible(), false);
  assert.equal(await page.textContent('#generateBtn'), 'Generate DFMEA');
  assert.equal(await page.locator('#generateBtn').isEnabled(), true);

  const sent = rpc.of('generate')[0].params;
  const expectedOutput = outDir + '/body_controller-dfmea.xlsx';
  assert.deepEqual(
    { schematic_path: sent.schematic_path, bom_path: sent.bom_path, output_path: sent.output_path, output_language: sent.output_language },
    { schematic_path: BOARD, bom_path: BOARD_BOM, output_path: expectedOutput, output_language: 'en' });
  assert.equal(await page.inputValue('#output'), expectedOutput);
  assert.equal(result.excel_path, fs.realpathSync(expectedOutput));
  assert.ok(fs.statSync(result.excel_path).size > 0);

  // Live progress: the page followed the run under its job id, and showed every engine step it
  // was given while the request was pending (how many there are depends on the machine's speed).
  const jobId = sent.job_id;
  assert.ok(typeof jobId === 'string' && jobId.length > 0);
  const polls = rpc.of('progress');
  assert.ok(polls.length > 0, 'the page polled the progress request');
  assert.ok(polls.every((p) => p.params.job_id === jobId));
  const shown = await page.evaluate(() => window.__progressTexts);
  assert.equal(shown[0], 'Parsing schematic and BOM...');
  assert.equal(shown[shown.length - 1], 'Done!');
  const running = progressAnswers.filter((p) => p.found && !p.done && p.percent > 20 && p.percent < 100);
  for (const p of running) assert.ok(shown.includes(p.message), `${p.message} shown: ${JSON.stringify(shown)}`);
  for (const step of shown.slice(1, -1)) assert.ok(progressAnswers.some((p) => p.message === step), step);
  await screenshot(page, 'generate-success');

  // "Open Excel file" hands the written workbook to the desktop's opener.
  await page.click('#openExcelLink');
  await waitUntil(() => engine.opened().length === 1, { what: 'open_file' });
  assert.deepEqual(engine.opened(), [result.excel_path]);

  // Generating again into the same workbook updates it in place and says what it kept.
  const again = generateResponse(page);
  await page.click('#generateBtn');
  const update = (await (await again).json()).result.update;
  await page.locator('#successSection').waitFor({ state: 'visible' });
  assert.equal(update.merged, true);
  assert.equal(await page.textContent('#resultInfo'), 'updated 0 rows, kept 0 reviews, added 0, removed 0');
  assert.ok(fs.existsSync(path.join(outDir, 'body_controller-dfmea.bak.xlsx')));
  await page.close();
});

test('the engine reports a run\'s real progress under its job id while generate is pending', async () => {
  const call = async (method, params) => {
    const r = await fetch(engine.url + '/rpc', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Faultweave-Token': engine.token },
      body: JSON.stringify({ id: Date.now(), method, params }),
    });
    return (await r.json()).result;
  };
  const jobId = 'direct-' + Date.now();
  let finished = false;
  const run = call('generate', { schematic_path: BOARD, output_path: path.join(outDir, 'direct.xlsx'), job_id: jobId })
    .finally(() => { finished = true; });
  const seen = [];
  while (!finished) {
    const p = await call('progress', { job_id: jobId });
    if (p.found && (seen.length === 0 || seen[seen.length - 1].message !== p.message)) seen.push(p);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  const result = await run;
  assert.ok(result.total_rows > 0);
  const last = await call('progress', { job_id: jobId });
  assert.deepEqual(last, { job_id: jobId, found: true, message: 'Done!', percent: 100, done: true });
  const running = seen.filter((p) => !p.done);
  assert.ok(running.length > 0, 'at least one running state was seen');
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i].percent >= seen[i - 1].percent, JSON.stringify(seen));
});

test('generate in Japanese sends the language of the selected radio button', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  await typePath(page, 'schematic', '/nonexistent/board.kicad_sch');
  await page.check('input[name="lang"][value="ja"]');
  await page.click('#generateBtn');
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(rpc.of('generate')[0].params.output_language, 'ja');
  await page.close();
});

test('a failing generate shows the hint, not the message', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  await typePath(page, 'schematic', '/nonexistent/board.kicad_sch');
  const answer = generateResponse(page);
  await page.click('#generateBtn');
  const error = (await (await answer).json()).error;
  assert.equal(error.message, 'Schematic file not found: /nonexistent/board.kicad_sch');
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#errorMsg'), 'Check the file path and try again');
  assert.equal(await page.locator('#errorMsg').evaluate((el) => getComputedStyle(el).color), 'rgb(220, 38, 38)');
  assert.equal(await page.locator('#progressSection').isVisible(), false);
  assert.equal(await page.locator('#successSection').isVisible(), false);
  assert.equal(await page.textContent('#progressText'), 'Error');
  assert.equal(await page.textContent('#generateBtn'), 'Generate DFMEA');
  await screenshot(page, 'generate-failed');
  await page.close();
});

test('a failed run answers with its input code, message and hint; the page shows the hint', async () => {
  const dir = tempDir('fw-browser-sch-');
  const legacy = path.join(dir, 'legacy_board.sch');
  fs.writeFileSync(legacy, 'EESchema Schematic File Version 4\n');
  const page = await openPage(browser.context, engine.pageUrl);
  await typePath(page, 'schematic', legacy);
  await typePath(page, 'output', dir);
  const answer = generateResponse(page);
  await page.click('#generateBtn');
  const error = (await (await answer).json()).error;
  assert.equal(error.code, -32001);
  assert.match(error.message, /^Schematic parse error: .*\.sch/);
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#errorMsg'),
    'Open the schematic in KiCad 6 or later and save it, then use the saved .kicad_sch file');
  await page.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the output path follows the schematic folder, a folder or a workbook name', async () => {
  const cases = [
    { schematic: 'C:\\work\\board.kicad_sch', output: '', sent: 'C:\\work\\board-dfmea.xlsx' },
    { schematic: '/nonexistent/a/board.kicad_sch', output: '', sent: '/nonexistent/a/board-dfmea.xlsx' },
    { schematic: 'board.kicad_sch', output: '', sent: 'board-dfmea.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: '/tmp/out', sent: '/tmp/out/board-dfmea.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: '/tmp/out/', sent: '/tmp/out/board-dfmea.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: 'D:\\out\\', sent: 'D:\\out\\board-dfmea.xlsx' },
    { schematic: '/nonexistent/proj/board.kicad_pro', output: '', sent: '/nonexistent/proj/board-dfmea.xlsx' },
    { schematic: '/nonexistent/proj/', output: '', sent: '/nonexistent/proj/proj-dfmea.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: '/tmp/out/my.xlsx', sent: '/tmp/out/my.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: '  /tmp/out/my.xlsx  ', sent: '/tmp/out/my.xlsx' },
  ];
  const page = await openPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  for (const [i, c] of cases.entries()) {
    await typePath(page, 'schematic', c.schematic);
    await typePath(page, 'output', c.output);
    await page.click('#generateBtn');
    await waitUntil(() => rpc.of('generate').length === i + 1, { what: `generate request ${i}` });
    await page.locator('#errorSection').waitFor({ state: 'visible' });
    assert.equal(rpc.of('generate')[i].params.output_path, c.sent, JSON.stringify(c));
    assert.equal(await page.inputValue('#output'), c.sent, JSON.stringify(c));
  }
  await page.close();
});

test('an empty schematic field acts as its Browse button', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  assert.equal(await page.getAttribute('#schematic', 'readonly'), '');
  await page.click('#generateBtn');
  assert.equal(rpc.of('generate').length, 0);
  assert.equal(await page.getAttribute('#schematic', 'readonly'), null);
  assert.equal(await page.getAttribute('#schematic', 'placeholder'), 'Paste full path to .kicad_sch file...');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'schematic');
  const placeholders = [
    ['#browseBomBtn', '#bom', 'Paste full path to BOM file...'],
    ['#browseOutputBtn', '#output', 'Paste output folder path...'],
  ];
  for (const [button, field, text] of placeholders) {
    await page.click(button);
    assert.equal(await page.getAttribute(field, 'placeholder'), text);
    assert.equal(await page.getAttribute(field, 'readonly'), null);
  }
  await page.close();
});

test('texts from responses that hold markup are shown as text', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const markup = '<img src="x" onerror="window.__pwned = 1"><b>bold</b>\nsecond line';
  let mode = 'error';
  await page.route('**/rpc', async (route) => {
    const body = route.request().postDataJSON();
    if (body.method === 'progress') {
      return route.fulfill({ json: { id: body.id, result: { found: true, message: markup, percent: 50, done: false } } });
    }
    if (body.method !== 'generate') return route.continue();
    if (mode === 'error') {
      await new Promise((resolve) => setTimeout(resolve, 700));
      return route.fulfill({ json: { id: body.id, error: { code: -32000, message: markup } } });
    }
    return route.fulfill({
      json: { id: body.id, result: { success: true, excel_path: markup, total_rows: '<i>7</i>', ap_high: '<u>1</u>', ap_medium: 2, ap_low: 4 } },
    });
  });
  await typePath(page, 'schematic', '/x/board.kicad_sch');
  await page.click('#generateBtn');
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#errorMsg'), markup);
  assert.equal(await page.locator('#errorMsg *').count(), 0);
  // Line breaks in the failure text are kept on screen.
  assert.equal(await page.locator('#errorMsg').evaluate((el) => getComputedStyle(el).whiteSpace), 'pre-wrap');

  mode = 'success';
  await page.click('#generateBtn');
  await page.locator('#successSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#resultInfo'), '<i>7</i> DFMEA rows generated');
  assert.equal(await page.textContent('#apHigh'), '<u>1</u>');
  assert.equal(await page.locator('#successSection i, #successSection u, #progressText *, #successSection img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});
