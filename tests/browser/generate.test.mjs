// The generate flow as a user meets it: files chosen on their own machine and uploaded, every
// input the service takes, live progress, the risk picture, the workbook and report as
// downloads, failures told in place; and the desktop window's path fields and file opener.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  SOURCE_DIR, chooseFile, contrastOf, launchBrowser, noDialogs, openDesktopPage, openPage, pickPath, recordRpc,
  requirements, screenshot, startEngine, tempDir, waitUntil,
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

// A downloaded file's bytes: an XLSX is a zip whose parts include the workbook.
function looksLikeXlsx(bytes) {
  return bytes.subarray(0, 4).equals(Buffer.from([0x50, 0x4b, 0x03, 0x04])) &&
    bytes.includes(Buffer.from('[Content_Types].xml')) && bytes.includes(Buffer.from('xl/workbook.xml'));
}

test('upload, generate and download: the workbook and report come back as files, nothing runs on the service', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = noDialogs(page);
  const rpc = recordRpc(page);
  const progressAnswers = [];
  page.on('response', async (r) => {
    if (r.request().postDataJSON()?.method === 'progress') progressAnswers.push((await r.json()).result);
  });
  await recordProgressTexts(page);
  // A browser has file inputs, not path fields for the service's disk.
  assert.equal(await page.locator('#schematic').isVisible(), false);
  assert.equal(await page.locator('#output').isVisible(), false);
  await chooseFile(page, 'schematicFile', BOARD);
  await chooseFile(page, 'bomFile', BOARD_BOM);
  assert.equal(await page.textContent('#schematicFileName'), 'body_controller.kicad_sch ✓');
  assert.equal(await page.textContent('#bomFileName'), 'body_controller_bom.csv ✓');
  await page.check('#writeReport');

  const answer = generateResponse(page);
  await page.click('#generateBtn');
  assert.equal(await page.textContent('#generateBtn'), 'Generating...');
  assert.equal(await page.locator('#generateBtn').isDisabled(), true);
  assert.equal(await page.locator('#progressSection').isVisible(), true);
  await screenshot(page, 'generate-running');
  const result = (await (await answer).json()).result;
  await page.locator('#successSection').waitFor({ state: 'visible' });

  // What the page sent: the uploaded copies, no path of its own for the output.
  const sent = rpc.of('generate')[0].params;
  const uploads = path.join(engine.home, '.faultweave', 'uploads');
  assert.equal(sent.schematic_path, path.join(uploads, 'body_controller.kicad_sch'));
  assert.equal(sent.bom_path, path.join(uploads, 'body_controller_bom.csv'));
  assert.equal(sent.output_path, undefined);
  assert.equal(sent.output_language, 'en');
  assert.equal(sent.write_report, true);
  assert.equal(sent.max_failure_modes, 5);
  assert.equal(typeof sent.env_profile, 'string');

  assert.ok(result.total_rows > 0);
  assert.equal(result.ap_high + result.ap_medium + result.ap_low, result.total_rows);
  assert.equal(await page.textContent('#resultInfo'), `${result.total_rows} DFMEA rows generated`);
  assert.equal(await page.textContent('#apHigh'), String(result.ap_high));
  assert.equal(await page.textContent('#apMed'), String(result.ap_medium));
  assert.equal(await page.textContent('#apLow'), String(result.ap_low));
  for (const id of ['#apHigh', '#apMed', '#apLow']) assert.ok(await contrastOf(page, id) >= 4.5, id);
  assert.equal(await page.locator('#progressSection').isVisible(), false);
  assert.equal(await page.locator('#errorSection').isVisible(), false);
  assert.equal(await page.textContent('#generateBtn'), 'Generate DFMEA');

  // Live progress: every engine step the page was given while the request was pending.
  const polls = rpc.of('progress');
  assert.ok(polls.length > 0, 'the page polled the progress request');
  assert.ok(polls.every((p) => p.params.job_id === sent.job_id));
  const shown = await page.evaluate(() => window.__progressTexts);
  assert.equal(shown[0], 'Parsing schematic and BOM...');
  assert.equal(shown[shown.length - 1], 'Done!');
  const running = progressAnswers.filter((p) => p.found && !p.done && p.percent > 20 && p.percent < 100);
  for (const p of running) assert.ok(shown.includes(p.message), `${p.message} shown: ${JSON.stringify(shown)}`);

  // The risk picture: every row counted once in the S×O matrix, each cell coloured by the
  // highest AP of its rows; the top risks lead with the AP High rows.
  const matrix = await page.evaluate(() => [...document.querySelectorAll('#riskMatrix td')].map((td) => ({
    s: Number(td.dataset.s), o: Number(td.dataset.o), n: Number(td.textContent || 0), cls: td.className })));
  assert.equal(matrix.length, 100);
  assert.equal(matrix.reduce((sum, c) => sum + c.n, 0), result.risk_rows.length);
  for (const cell of matrix) {
    const rows = result.risk_rows.filter((r) => r.severity === cell.s && r.occurrence === cell.o);
    assert.equal(cell.n, rows.length, `S${cell.s} O${cell.o}`);
    const top = ['H', 'M', 'L'].find((ap) => rows.some((r) => r.ap === ap));
    assert.equal(cell.cls, top ? `ap-${top}` : '', `S${cell.s} O${cell.o}`);
  }
  const topAps = await page.$$eval('#topRisks tr td:last-child', (tds) => tds.map((td) => td.textContent));
  assert.equal(topAps.length, Math.min(10, result.risk_rows.length));
  const expectedLead = result.ap_high > 0 ? 'H' : result.ap_medium > 0 ? 'M' : 'L';
  assert.equal(topAps[0], expectedLead);
  const rank = { H: 3, M: 2, L: 1 };
  for (let i = 1; i < topAps.length; i++) assert.ok(rank[topAps[i - 1]] >= rank[topAps[i]], topAps.join());
  await screenshot(page, 'generate-success');

  // "Open Excel file" downloads the workbook the service wrote; no program is started there.
  assert.match(await page.textContent('#openExcelLink'), /body_controller-dfmea\.xlsx/);
  const [workbook] = await Promise.all([page.waitForEvent('download'), page.click('#openExcelLink')]);
  assert.equal(workbook.suggestedFilename(), 'body_controller-dfmea.xlsx');
  const bytes = fs.readFileSync(await workbook.path());
  assert.ok(looksLikeXlsx(bytes), 'the download is an XLSX workbook');
  assert.ok(bytes.equals(fs.readFileSync(result.excel_path)), 'the download is the written workbook');
  const [report] = await Promise.all([page.waitForEvent('download'), page.click('#reportLink')]);
  assert.equal(report.suggestedFilename(), 'body_controller-dfmea.md');
  assert.match(fs.readFileSync(await report.path(), 'utf8'), /^#/);
  assert.equal(rpc.of('open_file').length, 0);
  assert.deepEqual(engine.opened(), []);

  // Without the token the download address gives nothing.
  assert.equal((await fetch(engine.url + result.download_url)).status, 403);

  // Generating again into the same workbook updates it in place and says what it kept.
  const again = generateResponse(page);
  await page.click('#generateBtn');
  const update = (await (await again).json()).result.update;
  await page.locator('#successSection').waitFor({ state: 'visible' });
  assert.equal(update.merged, true);
  assert.equal(await page.textContent('#resultInfo'), 'updated 0 rows, kept 0 reviews, added 0, removed 0');
  dialogs();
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

test('type B, the environmental profile, the failure-mode bound and the header fields all reach the request', async () => {
  const dir = tempDir('fw-browser-typeb-');
  let bom = 'Reference,Value,Footprint,Manufacturer,MPN,Description,Quantity\n';
  let net = 'Net,Reference,Pin,PinName,PinType\n';
  for (let i = 1; i <= 3; i++) {
    bom += `R${i},10k,Resistor_SMD:R_0603_1608Metric,Yageo,RC0603FR-0710KL,Thick film resistor 10k 1%,1\n`;
    net += `N${i},R${i},1,~,Passive\n+5V,R${i},2,~,Passive\n`;
  }
  fs.writeFileSync(path.join(dir, 'door_bom.csv'), bom);
  fs.writeFileSync(path.join(dir, 'door_net.csv'), net);
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = noDialogs(page);
  const rpc = recordRpc(page);

  // The profiles are the service's list, in its order.
  const listed = (await (await fetch(engine.url + '/rpc', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Faultweave-Token': engine.token },
    body: JSON.stringify({ id: 1, method: 'profiles', params: {} }),
  })).json()).result;
  assert.ok(listed.profiles.length > 1);
  const options = await page.$$eval('#envProfile option', (os) => os.map((o) => o.value));
  assert.deepEqual(options, listed.profiles.map((p) => p.name));
  assert.equal(await page.inputValue('#envProfile'), listed.default);
  // The product types too, the generic table first chosen.
  assert.ok(listed.product_types.some((p) => p.id === 'body_controller'));
  const products = await page.$$eval('#productType option', (os) => os.map((o) => o.value));
  assert.deepEqual(products, listed.product_types.map((p) => p.id));
  assert.equal(await page.inputValue('#productType'), listed.default_product_type);

  await page.check('#inputTypeB');
  assert.equal(await page.locator('#schematicFile').isVisible(), false);
  await chooseFile(page, 'bomCsvFile', path.join(dir, 'door_bom.csv'));
  await chooseFile(page, 'netlistFile', path.join(dir, 'door_net.csv'));
  const profile = listed.profiles[listed.profiles.length - 1].name;
  await page.selectOption('#envProfile', profile);
  await page.selectOption('#productType', 'body_controller');
  await page.fill('#maxModes', '2');
  await page.click('#headerCard summary');
  const header = {
    product_name: ['#hdrProduct', 'Door control module'], customer_name: ['#hdrCustomer', 'Nordwerk AG'],
    model_year: ['#hdrModelYear', 'MY2027'], fmea_id: ['#hdrFmeaId', 'DFMEA-0815'],
    team_members: ['#hdrTeam', 'HW, SW, test'], analysis_scope: ['#hdrScope', 'Main board'],
  };
  for (const [id, value] of Object.values(header)) await page.fill(id, value);

  const answer = generateResponse(page);
  await page.click('#generateBtn');
  const result = (await (await answer).json()).result;
  await page.locator('#successSection').waitFor({ state: 'visible' });
  const sent = rpc.of('generate')[0].params;
  const uploads = path.join(engine.home, '.faultweave', 'uploads');
  assert.equal(sent.input_type, 'B');
  assert.equal(sent.bom_csv_path, path.join(uploads, 'door_bom.csv'));
  assert.equal(sent.netlist_path, path.join(uploads, 'door_net.csv'));
  assert.equal(sent.schematic_path, undefined);
  assert.equal(sent.env_profile, profile);
  assert.equal(sent.product_type, 'body_controller');
  assert.equal(sent.max_failure_modes, 2);
  for (const [key, [, value]] of Object.entries(header)) assert.equal(sent[key], value, key);
  assert.equal(sent.lifecycle_phase, 'Design');
  assert.equal(result.input_type, 'B');
  assert.ok(result.total_rows > 0 && result.total_rows <= 3 * 2, `${result.total_rows} rows for 3 parts, 2 modes each`);
  dialogs();
  await page.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('errors are told in place under the form, naming the file and what to do', async () => {
  const dir = tempDir('fw-browser-sch-');
  const legacy = path.join(dir, 'legacy_board.sch');
  fs.writeFileSync(legacy, 'EESchema Schematic File Version 4\n');
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = noDialogs(page);
  const rpc = recordRpc(page);
  assert.equal(await page.getAttribute('#errorLive', 'aria-live'), 'assertive');
  assert.equal(await page.getAttribute('#progressText', 'aria-live'), 'polite');

  // Nothing chosen: no request, a message under the form, the file input focused.
  await page.click('#generateBtn');
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(rpc.of('generate').length, 0);
  assert.equal(await page.textContent('#errorMsg'), 'No schematic chosen.');
  assert.match(await page.textContent('#errorHint'), /^Choose the KiCad schematic/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'schematicFileBtn');
  assert.equal(await page.textContent('#errorLive'), await page.evaluate(() =>
    document.getElementById('errorMsg').textContent + ' ' + document.getElementById('errorHint').textContent));
  const box = await page.locator('#errorSection').boundingBox();
  const button = await page.locator('#generateBtn').boundingBox();
  assert.ok(box.y > button.y, 'the message is under the form');

  // A bound outside 1 to 50 is named before anything is sent.
  await chooseFile(page, 'schematicFile', legacy);
  await page.fill('#maxModes', '0');
  await page.click('#generateBtn');
  await waitUntil(async () => (await page.textContent('#errorMsg')).startsWith('Failure modes per component'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'maxModes');
  assert.equal(rpc.of('generate').length, 0);
  await page.fill('#maxModes', '5');

  // A run that fails names the uploaded file and gives the service's hint.
  const answer = generateResponse(page);
  await page.click('#generateBtn');
  const error = (await (await answer).json()).error;
  assert.equal(error.code, -32001);
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.match(await page.textContent('#errorMsg'), /^legacy_board\.sch: Schematic parse error: .*\.sch/);
  assert.equal(await page.textContent('#errorHint'),
    'Open the schematic in KiCad 6 or later and save it, then use the saved .kicad_sch file');
  assert.ok(await contrastOf(page, '#errorMsg') >= 4.5);
  assert.equal(await page.locator('#successSection').isVisible(), false);
  assert.equal(await page.locator('#progressSection').isVisible(), false);
  assert.equal(await page.textContent('#generateBtn'), 'Generate DFMEA');
  await screenshot(page, 'generate-failed');

  // An upload the service refuses is named in place as well.
  await chooseFile(page, 'schematicFile', { name: 'project.zip', mimeType: 'application/zip', buffer: Buffer.from('not a zip') });
  assert.match(await page.textContent('#schematicFileName'), /project\.zip could not be uploaded: .*not a zip archive/);
  await page.click('#generateBtn');
  await waitUntil(async () => /project\.zip could not be uploaded/.test(await page.textContent('#errorMsg')));
  assert.match(await page.textContent('#errorHint'), /Zip the KiCad project folder/);
  assert.equal(rpc.of('generate').length, 1);
  dialogs();
  await page.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('in the desktop window the path fields, the output rules and the file opener stay', async () => {
  const cases = [
    { schematic: 'C:\\work\\board.kicad_sch', output: '', sent: 'C:\\work\\board-dfmea.xlsx' },
    { schematic: '/nonexistent/a/board.kicad_sch', output: '', sent: '/nonexistent/a/board-dfmea.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: '/tmp/out', sent: '/tmp/out/board-dfmea.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: '/tmp/out/', sent: '/tmp/out/board-dfmea.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: 'D:\\out\\', sent: 'D:\\out\\board-dfmea.xlsx' },
    { schematic: '/nonexistent/proj/board.kicad_pro', output: '', sent: '/nonexistent/proj/board-dfmea.xlsx' },
    { schematic: '/nonexistent/proj/', output: '', sent: '/nonexistent/proj/proj-dfmea.xlsx' },
    { schematic: '/nonexistent/board.kicad_sch', output: '/tmp/out/my.xlsx', sent: '/tmp/out/my.xlsx' },
  ];
  const page = await openDesktopPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  assert.equal(await page.locator('#schematic').isVisible(), true);
  assert.equal(await page.locator('#schematicFile').isVisible(), false);
  for (const [i, c] of cases.entries()) {
    await pickPath(page, 'schematic', 'browse_schematic', c.schematic);
    await pickPath(page, 'output', 'browse_folder', c.output);
    await page.click('#generateBtn');
    await waitUntil(() => rpc.of('generate').length === i + 1, { what: `generate request ${i}` });
    await page.locator('#errorSection').waitFor({ state: 'visible' });
    assert.equal(rpc.of('generate')[i].params.output_path, c.sent, JSON.stringify(c));
    assert.equal(await page.inputValue('#output'), c.sent, JSON.stringify(c));
  }

  // A real run: "Open Excel file" hands the written workbook to the desktop's opener.
  await pickPath(page, 'schematic', 'browse_schematic', BOARD);
  await pickPath(page, 'output', 'browse_folder', outDir);
  const answer = generateResponse(page);
  await page.click('#generateBtn');
  const result = (await (await answer).json()).result;
  await page.locator('#successSection').waitFor({ state: 'visible' });
  assert.equal(result.excel_path, fs.realpathSync(path.join(outDir, 'body_controller-dfmea.xlsx')));
  assert.equal(await page.textContent('#openExcelLink'), 'Open Excel file');
  await page.click('#openExcelLink');
  await waitUntil(() => engine.opened().length === 1, { what: 'open_file' });
  assert.deepEqual(engine.opened(), [result.excel_path]);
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
      return route.fulfill({ json: { id: body.id, error: { code: -32000, message: markup, user_hint: markup } } });
    }
    return route.fulfill({
      json: { id: body.id, result: {
        success: true, excel_path: markup, total_rows: '<i>7</i>', ap_high: '<u>1</u>', ap_medium: 2, ap_low: 4,
        download_url: '/download/x', report_url: '',
        risk_rows: [{ focusElement: markup, failureMode: markup, severity: 9, occurrence: 3, detection: 5, ap: 'H' }],
      } },
    });
  });
  await chooseFile(page, 'schematicFile', { name: 'board.kicad_sch', mimeType: 'text/plain', buffer: Buffer.from('(kicad_sch)') });
  await page.click('#generateBtn');
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#errorMsg'), 'board.kicad_sch: ' + markup);
  assert.equal(await page.textContent('#errorHint'), markup);
  assert.equal(await page.locator('#errorSection *:not(h2):not(p)').count(), 0);
  assert.equal(await page.locator('#errorMsg').evaluate((el) => getComputedStyle(el).whiteSpace), 'pre-wrap');

  mode = 'success';
  await page.click('#generateBtn');
  await page.locator('#successSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#resultInfo'), '<i>7</i> DFMEA rows generated');
  assert.equal(await page.textContent('#apHigh'), '<u>1</u>');
  assert.equal(await page.locator('#topRisks td').first().textContent(), markup);
  assert.equal(await page.locator('#successSection i, #successSection u, #progressText *, #successSection img, #riskSection img, #riskSection b').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});
