// The page's language switch: every page text, the findings and the runs started from the page
// follow it; it is kept in the settings and defaults to the browser's language.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  SOURCE_DIR, chooseFile, launchBrowser, noDialogs, openPage, readConfig, recordRpc, requirements, screenshot,
  startEngine, waitUntil,
} from './harness.mjs';

const tools = await requirements();
const WORKBOOK = path.join(SOURCE_DIR, 'tests', 'fixtures', 'lint', 'en_team_dfmea.xlsx');
const JAPANESE = /[\u3040-\u30ff\u4e00-\u9fff]/;
let engine;
let browser;

before(async () => {
  engine = await startEngine({ acceptTerms: true });
  browser = await launchBrowser(tools);
});

after(async () => {
  await browser?.close();
  await engine?.stop('page_language');
});

// The page's own texts: every translated element, every label and every button, with its text.
function pageTexts(page) {
  return page.evaluate(() => [...document.querySelectorAll('[data-i18n], label, button, legend, summary, option')]
    // The terms show both languages at once; the profile names are the knowledge package's.
    .filter((el) => !el.closest('#disclaimerOverlay') && !el.closest('#envProfile'))
    .map((el) => ({ id: el.id || el.dataset.i18n || el.tagName, text: el.textContent.trim() }))
    .filter((x) => x.text !== ''));
}

// Texts that are the same in both languages: names, numbers, the two language names themselves,
// the integrity levels (written "ASIL B" in Japanese practice too).
const SAME_IN_BOTH = /^(English|日本語|Designed by|×|⚙|ASIL [A-D]|[\d\s]*)$/;

test('the switch turns every page text, the labels and the findings into the chosen language, and back', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = noDialogs(page);
  const rpc = recordRpc(page);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  const english = await pageTexts(page);
  assert.deepEqual(english.filter((x) => JAPANESE.test(x.text) && x.text !== '日本語'), [], 'an English page');

  await page.click('#uiLangJa');
  assert.equal(await page.getAttribute('html', 'lang'), 'ja');
  assert.equal(await page.getAttribute('#uiLangJa', 'aria-pressed'), 'true');
  assert.equal(await page.textContent('#tabGenerate'), 'DFMEA 生成');
  assert.equal(await page.textContent('#tabLint'), 'Lint チェック');
  const japanese = await pageTexts(page);
  const untranslated = japanese.filter((x) => !JAPANESE.test(x.text) && !SAME_IN_BOTH.test(x.text));
  assert.deepEqual(untranslated, [], 'every page text in Japanese: ' + JSON.stringify(untranslated));
  assert.equal(await page.getAttribute('#settingsBtn', 'aria-label'), '設定');
  // Runs started from the page follow it: the workbook's language too.
  assert.equal(await page.isChecked('input[name="lang"][value="ja"]'), true);
  await waitUntil(() => readConfig(engine.home)?.ui_language === 'ja', { what: 'the language in the settings' });
  await screenshot(page, 'page-japanese');

  // Lint in Japanese: the request asks for it, the findings and their labels are Japanese.
  await page.click('#tabLint');
  await chooseFile(page, 'lintUpload', WORKBOOK);
  await page.click('#lintBtn');
  await page.locator('#lintIssuesSection').waitFor({ state: 'visible' });
  assert.equal(rpc.of('lint').at(-1).params.lang, 'ja');
  const messages = () => page.$$eval('#lintIssuesList .msg', (els) => els.map((e) => e.textContent));
  const ja = await messages();
  assert.ok(ja.length > 0 && ja.every((m) => JAPANESE.test(m)), 'every finding in Japanese');
  assert.match(await page.textContent('#lintSummaryBadges'), /^重大: \d+警告: \d+情報: \d+合計: \d+$/);
  assert.match(await page.textContent('#lintShownCount'), /件中 \d+ 件を表示$/);

  // Back to English: the shown findings are asked for again in English.
  const before = rpc.of('lint').length;
  await page.click('#uiLangEn');
  await waitUntil(() => rpc.of('lint').length === before + 1, { what: 'lint asked again' });
  assert.equal(rpc.of('lint').at(-1).params.lang, 'en');
  // Quoted cell texts stay as the workbook holds them; the message's own words are English.
  const ownWords = (m) => m.replace(/"[^"]*"|「[^」]*」/g, '');
  await waitUntil(async () => (await messages()).every((m) => !JAPANESE.test(ownWords(m))), { what: 'English findings' });
  assert.equal((await messages()).length, ja.length);
  assert.match(await page.textContent('#lintSummaryBadges'), /^Critical: \d+Warning: \d+Info: \d+Total: \d+$/);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.isChecked('input[name="lang"][value="en"]'), true);
  dialogs();
  await page.close();
});

test('a generation started from the Japanese page writes a Japanese workbook and reports in Japanese', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  await page.click('#uiLangJa');
  await page.route('**/rpc', (route) => {
    const body = route.request().postDataJSON();
    if (body.method !== 'generate') return route.continue();
    return route.fulfill({ json: { id: body.id, result: {
      success: true, excel_path: '/x/board-dfmea.xlsx', total_rows: 7, ap_high: 1, ap_medium: 2, ap_low: 4,
      download_url: '/download/abc', report_url: '', risk_rows: [],
    } } });
  });
  await chooseFile(page, 'schematicFile', { name: 'board.kicad_sch', mimeType: 'text/plain', buffer: Buffer.from('(kicad_sch)') });
  assert.equal(await page.textContent('#schematicFileName'), 'board.kicad_sch ✓');
  await page.click('#generateBtn');
  await page.locator('#successSection').waitFor({ state: 'visible' });
  assert.equal(rpc.of('generate')[0].params.output_language, 'ja');
  assert.equal(await page.textContent('#resultInfo'), 'DFMEA を 7 行生成しました');
  assert.equal(await page.textContent('#openExcelLink'), 'ワークブックをダウンロード（board-dfmea.xlsx）');
  // Switching after the run redraws the shown result in the new language.
  await page.click('#uiLangEn');
  assert.equal(await page.textContent('#resultInfo'), '7 DFMEA rows generated');
  await page.close();
});

test('the language comes from the settings, else from the browser', async () => {
  const japaneseBrowser = async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => Object.defineProperty(navigator, 'language', { get: () => 'ja-JP' }));
    await page.goto(engine.pageUrl);
    await page.waitForLoadState('networkidle');
    return page;
  };
  // The previous test left English in the settings: it wins over a Japanese browser.
  await waitUntil(() => readConfig(engine.home)?.ui_language === 'en', { what: 'English kept' });
  let page = await japaneseBrowser();
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.textContent('#tabLint'), 'Lint Check');
  await page.close();

  // Without a setting the browser's language is taken.
  await fetch(engine.url + '/rpc', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Faultweave-Token': engine.token },
    body: JSON.stringify({ id: 1, method: 'config', params: { action: 'set', key: 'ui_language', value: '' } }),
  });
  page = await japaneseBrowser();
  assert.equal(await page.getAttribute('html', 'lang'), 'ja');
  assert.equal(await page.textContent('#tabLint'), 'Lint チェック');
  assert.equal(await page.isChecked('input[name="lang"][value="ja"]'), true);
  await page.close();
  page = await openPage(browser.context, engine.pageUrl);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  await page.close();
});

test('a failure of a run started from the Japanese page is told in Japanese', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  await page.click('#uiLangJa');
  await waitUntil(() => readConfig(engine.home)?.ui_language === 'ja', { what: 'the language in the settings' });
  await chooseFile(page, 'schematicFile', { name: 'legacy_board.sch', mimeType: 'text/plain', buffer: Buffer.from('EESchema Schematic File Version 4\n') });
  await page.click('#generateBtn');
  await page.locator('#errorSection').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#errorSection h2'), '生成できませんでした');
  assert.ok((await page.textContent('#errorMsg')).startsWith('legacy_board.sch: '));
  assert.match(await page.textContent('#errorHint'), JAPANESE);
  await page.click('#uiLangEn');
  await page.close();
});
