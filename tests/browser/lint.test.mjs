// The lint flow: a real workbook through the engine, the score colours and grades at their
// boundaries, failures, and response texts that hold markup.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  SOURCE_DIR, launchBrowser, openPage, recordRpc, requirements, screenshot, startEngine, typePath, waitUntil,
} from './harness.mjs';

const tools = await requirements();
const WORKBOOK = path.join(SOURCE_DIR, 'tests', 'fixtures', 'lint', 'en_team_dfmea.xlsx');
let engine;
let browser;

before(async () => {
  engine = await startEngine({ acceptTerms: true });
  browser = await launchBrowser(tools);
});

after(async () => {
  await browser?.close();
  await engine?.stop('lint');
});

function hex(rgb) {
  const m = /rgb\((\d+), (\d+), (\d+)\)/.exec(rgb);
  return '#' + m.slice(1).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
}

function expectedLook(score) {
  if (score >= 90) return ['#16a34a', '高品質'];
  if (score >= 70) return ['#ca8a04', '概ね良好'];
  if (score >= 50) return ['#ea580c', '要改善'];
  return ['#dc2626', '大幅な見直しが必要'];
}

async function shownLint(page) {
  return page.evaluate(() => ({
    score: document.getElementById('lintScore').textContent,
    scoreColour: getComputedStyle(document.getElementById('lintScore')).color,
    grade: document.getElementById('lintGrade').textContent,
    gradeBackground: getComputedStyle(document.getElementById('lintGrade')).backgroundColor,
    categories: [...document.querySelectorAll('#lintCategories .cat')].map((c) => ({
      label: c.querySelector('.cat-label').textContent,
      number: c.querySelector('.cat-num').textContent,
      width: c.querySelector('.cat-fill').style.width,
      colour: getComputedStyle(c.querySelector('.cat-fill')).backgroundColor,
    })),
    badges: [...document.querySelectorAll('#lintSummaryBadges .badge')].map((b) => b.textContent),
    issues: [...document.querySelectorAll('#lintIssuesList .issue')].map((i) => ({
      className: i.className,
      severity: i.querySelector('.sev').textContent,
      rule: i.querySelector('.rule').textContent,
      message: i.querySelector('.msg').textContent,
      suggestion: i.querySelector('.sugg')?.textContent ?? null,
    })),
    issuesText: document.getElementById('lintIssuesList').textContent,
  }));
}

test('lint of a workbook shows its score, grade colour, categories, badges and issues', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  await page.click('#tabLint');
  await typePath(page, 'lintFile', WORKBOOK);
  const answer = page.waitForResponse((r) => r.request().postDataJSON()?.method === 'lint');
  await page.click('#lintBtn');
  const result = (await (await answer).json()).result;
  await page.locator('#lintResultSection').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#lintIssuesSection').isVisible(), true);
  assert.equal(await page.textContent('#lintBtn'), 'Lint 実行');
  assert.ok(result.issues.length > 0, 'the team workbook has findings');

  const shown = await shownLint(page);
  const [colour, grade] = expectedLook(result.quality_score);
  assert.equal(shown.score, String(result.quality_score));
  assert.equal(hex(shown.scoreColour), colour);
  assert.equal(hex(shown.gradeBackground), colour);
  assert.equal(shown.grade, grade);
  assert.deepEqual(shown.categories.map((c) => c.label), ['網羅性', '整合性', '具体性', '規格準拠性']);
  assert.deepEqual(shown.categories.map((c) => c.number),
    Object.values(result.category_scores).map((v) => String(v)));
  const counts = result.issue_counts;
  assert.deepEqual(shown.badges, [
    `Critical: ${counts.critical || 0}`, `Warning: ${counts.warning || 0}`, `Info: ${counts.info || 0}`,
    `合計: ${result.issues.length}`]);
  assert.equal(shown.issues.length, result.issues.length);
  for (const [i, issue] of result.issues.entries()) {
    assert.equal(shown.issues[i].severity, issue.severity.toUpperCase());
    assert.equal(shown.issues[i].rule, issue.rule_id);
    assert.equal(shown.issues[i].message, issue.message);
    assert.equal(shown.issues[i].suggestion, issue.suggestion ? `改善: ${issue.suggestion}` : null);
    assert.equal(shown.issues[i].className, `issue ${issue.severity}`);
  }
  await screenshot(page, 'lint-result');
  await page.close();
});

// Answers lint requests with the given result instead of asking the engine.
async function fakeLint(page, result) {
  await page.route('**/rpc', async (route) => {
    const body = route.request().postDataJSON();
    if (body.method !== 'lint') return route.continue();
    return route.fulfill({ json: { id: body.id, result } });
  });
}

test('score colours, grades and category bars change at their boundaries', async () => {
  const cases = [
    { score: 90, colour: '#16a34a', grade: '高品質' },
    { score: 89.9, colour: '#ca8a04', grade: '概ね良好' },
    { score: 70, colour: '#ca8a04', grade: '概ね良好' },
    { score: 69.9, colour: '#ea580c', grade: '要改善' },
    { score: 50, colour: '#ea580c', grade: '要改善' },
    { score: 49.9, colour: '#dc2626', grade: '大幅な見直しが必要' },
  ];
  const page = await openPage(browser.context, engine.pageUrl);
  await page.click('#tabLint');
  await typePath(page, 'lintFile', '/x/fmea.xlsx');
  let current;
  await page.route('**/rpc', (route) => {
    const body = route.request().postDataJSON();
    if (body.method !== 'lint') return route.continue();
    return route.fulfill({ json: { id: body.id, result: current } });
  });
  for (const c of cases) {
    current = {
      quality_score: c.score,
      category_scores: { completeness: c.score, consistency: 100.0, specificity: 0, other_key: 75.5 },
      issue_counts: { warning: 2 },
      issues: [],
    };
    const answered = page.waitForResponse((r) => r.request().postDataJSON()?.method === 'lint');
    await page.click('#lintBtn');
    await answered;
    await waitUntil(async () => (await page.textContent('#lintScore')) === String(c.score), { what: `score ${c.score}` });
    const shown = await shownLint(page);
    assert.equal(hex(shown.scoreColour), c.colour, String(c.score));
    assert.equal(hex(shown.gradeBackground), c.colour, String(c.score));
    assert.equal(shown.grade, c.grade, String(c.score));
    const barColour = c.score >= 90 ? '#4ade80' : c.score >= 70 ? '#facc15' : c.score >= 50 ? '#fb923c' : '#f87171';
    assert.deepEqual(shown.categories.map((x) => [x.label, x.number, hex(x.colour), x.width]), [
      ['網羅性', String(c.score), barColour, `${c.score}%`],
      ['整合性', '100', '#4ade80', '100%'],
      ['具体性', '0', '#f87171', '0%'],
      ['other_key', '75.5', '#facc15', '75.5%'],
    ]);
    assert.deepEqual(shown.badges, ['Critical: 0', 'Warning: 2', 'Info: 0', '合計: 0']);
    assert.equal(shown.issuesText, '指摘はありません');
  }
  await page.close();
});

test('texts from lint results that hold markup are shown as text', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  await page.click('#tabLint');
  await typePath(page, 'lintFile', '/x/fmea.xlsx');
  const evil = '<img src=x onerror="window.__pwned=1">';
  await fakeLint(page, {
    quality_score: 42,
    category_scores: { [`${evil}cat`]: 10 },
    issue_counts: { critical: 1, odd: 1 },
    issues: [
      { severity: 'critical', rule_id: `R001${evil}`, message: `<script>window.__pwned=2</script>msg`, suggestion: `<b>fix</b>` },
      { severity: 'odd', rule_id: 'R010', message: 'unknown severity shows as info', suggestion: '' },
    ],
  });
  await page.click('#lintBtn');
  await page.locator('#lintIssuesSection').waitFor({ state: 'visible' });
  const shown = await shownLint(page);
  assert.equal(shown.categories[0].label, `${evil}cat`);
  assert.equal(shown.issues[0].rule, `R001${evil}`);
  assert.equal(shown.issues[0].message, '<script>window.__pwned=2</script>msg');
  assert.equal(shown.issues[0].suggestion, '改善: <b>fix</b>');
  assert.equal(shown.issues[1].className, 'issue info');
  assert.equal(shown.issues[1].severity, 'ODD');
  assert.equal(shown.issues[1].suggestion, null);
  assert.equal(await page.locator('#panelLint img, #panelLint script, #panelLint b').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await screenshot(page, 'lint-markup-as-text');
  await page.close();
});

test('a lint failure is shown in an alert with the hint, and an empty path does nothing', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  await page.click('#tabLint');
  await page.click('#lintBtn');
  assert.equal(rpc.of('lint').length, 0);

  await typePath(page, 'lintFile', '/nonexistent/fmea.xlsx');
  const alerts = [];
  page.on('dialog', async (dialog) => {
    alerts.push(dialog.message());
    await dialog.accept();
  });
  await page.click('#lintBtn');
  await waitUntil(() => alerts.length === 1, { what: 'the lint alert' });
  assert.deepEqual(alerts, ['Lint Error: Check the file path']);
  assert.equal(await page.textContent('#lintBtn'), 'Lint 実行');
  assert.equal(await page.locator('#lintBtn').isEnabled(), true);
  assert.equal(await page.locator('#lintResultSection').isVisible(), false);
  await page.close();
});
