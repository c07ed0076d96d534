// The lint flow: a workbook uploaded and checked by the engine, the score, its grade and
// categories, findings grouped by rule and filtered by severity and rule, failures in place.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  SOURCE_DIR, chooseFile, contrastOf, launchBrowser, noDialogs, openPage, recordRpc, requirements, screenshot,
  startEngine, waitUntil,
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

async function shownLint(page) {
  return page.evaluate(() => ({
    score: document.getElementById('lintScore').textContent,
    grade: document.getElementById('lintGrade').textContent,
    gradeBackground: getComputedStyle(document.getElementById('lintGrade')).backgroundColor,
    categories: [...document.querySelectorAll('#lintCategories .cat')].map((c) => ({
      label: c.querySelector('.cat-label').textContent,
      number: c.querySelector('.cat-num').textContent,
      width: c.querySelector('.cat-fill').style.width,
    })),
    badges: [...document.querySelectorAll('#lintSummaryBadges .badge')].map((b) => b.textContent),
    groups: [...document.querySelectorAll('#lintIssuesList .rule-group')].map((g) => ({
      rule: g.dataset.rule,
      hidden: g.classList.contains('hidden'),
      heading: g.querySelector('h3').textContent,
      issues: [...g.querySelectorAll('.issue')].map((i) => ({
        className: i.className,
        severity: i.querySelector('.sev').textContent,
        rule: i.querySelector('.rule').textContent,
        message: i.querySelector('.msg').textContent,
        suggestion: i.querySelector('.sugg')?.textContent ?? null,
      })),
    })),
    visible: [...document.querySelectorAll('#lintIssuesList .issue:not(.hidden)')].map((i) => ({
      severity: i.dataset.severity, rule: i.dataset.rule })),
    count: document.getElementById('lintShownCount').textContent,
    listText: document.getElementById('lintIssuesList').textContent,
  }));
}

function lintAnswer(page) {
  return page.waitForResponse((r) => r.request().postDataJSON()?.method === 'lint');
}

test('lint of an uploaded workbook: score, categories, findings grouped by rule, filters by severity and rule', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = noDialogs(page);
  const rpc = recordRpc(page);
  await page.click('#tabLint');
  await chooseFile(page, 'lintUpload', WORKBOOK);
  assert.equal(await page.textContent('#lintUploadName'), 'en_team_dfmea.xlsx ✓');
  const answer = lintAnswer(page);
  await page.click('#lintBtn');
  const result = (await (await answer).json()).result;
  await page.locator('#lintIssuesSection').waitFor({ state: 'visible' });
  assert.equal(rpc.of('lint')[0].params.file_path, path.join(engine.home, '.faultweave', 'uploads', 'en_team_dfmea.xlsx'));
  assert.equal(rpc.of('lint')[0].params.lang, 'en');
  assert.equal(await page.textContent('#lintBtn'), 'Run lint');
  assert.ok(result.issues.length > 0, 'the team workbook has findings');

  const shown = await shownLint(page);
  assert.equal(shown.score, String(result.quality_score));
  assert.deepEqual(shown.categories.map((c) => c.label), ['Completeness', 'Consistency', 'Specificity', 'Compliance']);
  const counts = result.issue_counts;
  assert.deepEqual(shown.badges, [
    `Critical: ${counts.critical || 0}`, `Warning: ${counts.warning || 0}`, `Info: ${counts.info || 0}`,
    `Total: ${result.issues.length}`]);
  assert.ok(await contrastOf(page, '#lintGrade') >= 4.5, 'grade text on its colour');

  // Grouped: one group per rule, in rule order, each holding exactly that rule's findings.
  const rules = [...new Set(result.issues.map((i) => i.rule_id))].sort();
  assert.deepEqual(shown.groups.map((g) => g.rule), rules);
  for (const group of shown.groups) {
    const members = result.issues.filter((i) => i.rule_id === group.rule);
    assert.equal(group.issues.length, members.length, group.rule);
    assert.equal(group.heading, `${group.rule}${members.length === 1 ? '1 finding' : `${members.length} findings`}`);
    for (const [i, issue] of members.entries()) {
      assert.equal(group.issues[i].rule, issue.rule_id);
      assert.equal(group.issues[i].message, issue.message);
      assert.equal(group.issues[i].className, `issue ${issue.severity}`);
      assert.equal(group.issues[i].suggestion, issue.suggestion ? `Suggestion: ${issue.suggestion}` : null);
    }
  }
  assert.equal(shown.count, `${result.issues.length} of ${result.issues.length} shown`);
  await screenshot(page, 'lint-result');

  // Filters: each severity that occurs, each rule, and both together show exactly those findings.
  const severities = [...new Set(result.issues.map((i) => i.severity))];
  for (const severity of severities) {
    await page.selectOption('#lintSeverityFilter', severity);
    const now = await shownLint(page);
    const expected = result.issues.filter((i) => i.severity === severity);
    assert.equal(now.visible.length, expected.length, severity);
    assert.ok(now.visible.every((v) => v.severity === severity));
    assert.deepEqual(now.groups.filter((g) => !g.hidden).map((g) => g.rule),
      [...new Set(expected.map((i) => i.rule_id))].sort(), severity);
    assert.equal(now.count, `${expected.length} of ${result.issues.length} shown`);
  }
  await page.selectOption('#lintSeverityFilter', '');
  const ruleOptions = await page.$$eval('#lintRuleFilter option', (os) => os.map((o) => o.value));
  assert.deepEqual(ruleOptions, ['', ...rules]);
  const rule = rules[rules.length - 1];
  await page.selectOption('#lintRuleFilter', rule);
  let now = await shownLint(page);
  assert.equal(now.visible.length, result.issues.filter((i) => i.rule_id === rule).length);
  assert.deepEqual(now.groups.filter((g) => !g.hidden).map((g) => g.rule), [rule]);
  // A severity the rule has none of leaves nothing, and says so.
  const absent = ['critical', 'warning', 'info'].find((s) => !result.issues.some((i) => i.rule_id === rule && i.severity === s));
  if (absent) {
    await page.selectOption('#lintSeverityFilter', absent);
    now = await shownLint(page);
    assert.equal(now.visible.length, 0);
    assert.equal(await page.locator('#lintNoneShown').isVisible(), true);
  }
  dialogs();
  await page.close();
});

test('score colours and grades change at their boundaries, and keep their text readable', async () => {
  const cases = [
    { score: 90, colour: '#15803d', grade: 'High quality' },
    { score: 89.9, colour: '#a16207', grade: 'Mostly good' },
    { score: 70, colour: '#a16207', grade: 'Mostly good' },
    { score: 69.9, colour: '#c2410c', grade: 'Needs improvement' },
    { score: 50, colour: '#c2410c', grade: 'Needs improvement' },
    { score: 49.9, colour: '#b91c1c', grade: 'Needs a thorough review' },
  ];
  const page = await openPage(browser.context, engine.pageUrl);
  await page.click('#tabLint');
  await chooseFile(page, 'lintUpload', WORKBOOK);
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
    const answered = lintAnswer(page);
    await page.click('#lintBtn');
    await answered;
    await waitUntil(async () => (await page.textContent('#lintScore')) === String(c.score), { what: `score ${c.score}` });
    const shown = await shownLint(page);
    assert.equal(hex(shown.gradeBackground), c.colour, String(c.score));
    assert.equal(shown.grade, c.grade, String(c.score));
    assert.ok(await contrastOf(page, '#lintGrade') >= 4.5, String(c.score));
    assert.deepEqual(shown.categories.map((x) => [x.label, x.number, x.width]), [
      ['Completeness', String(c.score), `${c.score}%`],
      ['Consistency', '100', '100%'],
      ['Specificity', '0', '0%'],
      ['other_key', '75.5', '75.5%'],
    ]);
    assert.deepEqual(shown.badges, ['Critical: 0', 'Warning: 2', 'Info: 0', 'Total: 0']);
    assert.equal(shown.listText, 'No findings');
  }
  await page.close();
});

test('texts from lint results that hold markup are shown as text', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  await page.click('#tabLint');
  await chooseFile(page, 'lintUpload', WORKBOOK);
  const evil = '<img src=x onerror="window.__pwned=1">';
  await page.route('**/rpc', (route) => {
    const body = route.request().postDataJSON();
    if (body.method !== 'lint') return route.continue();
    return route.fulfill({ json: { id: body.id, result: {
      quality_score: 42,
      category_scores: { [`${evil}cat`]: 10 },
      issue_counts: { critical: 1, odd: 1 },
      issues: [
        { severity: 'critical', rule_id: `R001${evil}`, message: `<script>window.__pwned=2</script>msg`, suggestion: `<b>fix</b>` },
        { severity: 'odd', rule_id: 'R010', message: 'unknown severity shows as info', suggestion: '' },
      ],
    } } });
  });
  await page.click('#lintBtn');
  await page.locator('#lintIssuesSection').waitFor({ state: 'visible' });
  const shown = await shownLint(page);
  assert.equal(shown.categories[0].label, `${evil}cat`);
  const all = shown.groups.flatMap((g) => g.issues);
  const first = all.find((i) => i.rule === `R001${evil}`);
  assert.equal(first.message, '<script>window.__pwned=2</script>msg');
  assert.equal(first.suggestion, 'Suggestion: <b>fix</b>');
  const odd = all.find((i) => i.rule === 'R010');
  assert.equal(odd.className, 'issue info');
  assert.equal(odd.severity, 'odd');
  assert.equal(odd.suggestion, null);
  assert.equal(await page.locator('#panelLint img, #panelLint script, #panelLint b').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test('a failed lint is told in place with the file and the hint, and clears the previous result', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = noDialogs(page);
  const rpc = recordRpc(page);
  await page.click('#tabLint');
  // Nothing chosen: no request, the message in place, the file input focused.
  await page.click('#lintBtn');
  await page.locator('#lintErrorSection').waitFor({ state: 'visible' });
  assert.equal(rpc.of('lint').length, 0);
  assert.equal(await page.textContent('#lintErrorMsg'), 'No workbook chosen.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lintUploadBtn');

  await chooseFile(page, 'lintUpload', WORKBOOK);
  const first = lintAnswer(page);
  await page.click('#lintBtn');
  await first;
  await page.locator('#lintIssuesSection').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#lintErrorSection').isVisible(), false);

  // A file that is no workbook: the previous score and findings go, the failure names the file.
  await chooseFile(page, 'lintUpload', { name: 'notes.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.from('plain text') });
  const second = lintAnswer(page);
  await page.click('#lintBtn');
  const error = (await (await second).json()).error;
  assert.ok(error, 'the engine refused the file');
  await page.locator('#lintErrorSection').waitFor({ state: 'visible' });
  assert.ok((await page.textContent('#lintErrorMsg')).startsWith('notes.xlsx: '));
  assert.equal(await page.textContent('#lintErrorHint'), error.user_hint || '');
  assert.equal(await page.locator('#lintResultSection').isVisible(), false);
  assert.equal(await page.locator('#lintIssuesSection').isVisible(), false);
  assert.equal(await page.locator('#lintIssuesList .issue').count(), 0);
  assert.equal(await page.textContent('#lintScore'), '');
  assert.equal(await page.textContent('#lintBtn'), 'Run lint');
  assert.equal(await page.locator('#lintBtn').isEnabled(), true);
  await screenshot(page, 'lint-failed');
  dialogs();
  await page.close();
});
