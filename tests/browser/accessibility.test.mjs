// Keyboard use, names and contrast: dialogs keep focus inside and give it back, Esc closes the
// guide and the settings, arrow keys move between tabs, every input has a label, progress and
// errors are announced, text is readable, and a wide screen shows form and results side by side.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  contrastOf, launchBrowser, openPage, requirements, screenshot, startEngine,
} from './harness.mjs';

const tools = await requirements();
let engine;
let browser;

before(async () => {
  engine = await startEngine({ acceptTerms: true });
  browser = await launchBrowser(tools);
});

after(async () => {
  await browser?.close();
  await engine?.stop('accessibility');
});

const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
const focusInside = (page, id) => page.evaluate((box) => document.getElementById(box).contains(document.activeElement), id);

test('the settings and the guide keep focus inside, close on Esc and give focus back', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = [
    { opener: '#settingsBtn', box: 'settingsPanel', first: 'settingsCloseBtn' },
    { opener: '#formatGuideLink', box: 'guideOverlay', first: 'guideLangJa' },
  ];
  for (const d of dialogs) {
    await page.focus(d.opener);
    await page.keyboard.press('Enter');
    await page.locator('#' + d.box).waitFor({ state: 'visible' });
    assert.equal(await focused(page), d.first, d.box);
    // Tab and Shift+Tab run round inside the dialog, never onto the page behind it.
    for (let i = 0; i < 14; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await focusInside(page, d.box), true, `${d.box}: Tab ${i + 1} on ${await focused(page)}`);
    }
    for (let i = 0; i < 14; i++) {
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusInside(page, d.box), true, `${d.box}: Shift+Tab ${i + 1}`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#' + d.box).isVisible(), false, d.box);
    assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), d.opener), true,
      `${d.box}: focus back on its opener`);
  }
  await page.close();
});

test('the terms keep focus inside until accepted; Esc does not skip them', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  await page.click('#termsLink');
  await page.locator('#disclaimerOverlay').waitFor({ state: 'visible' });
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await focusInside(page, 'disclaimerOverlay'), true);
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#disclaimerOverlay').isVisible(), true);
  await page.check('#disclaimerCheck');
  await page.click('#acceptBtn');
  assert.equal(await focused(page), 'termsLink');
  await page.close();
});

test('arrow keys move between the tabs, and only the selected tab is in the tab order', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  await page.focus('#tabGenerate');
  const state = () => page.evaluate(() => ({
    focus: document.activeElement.id,
    selected: [...document.querySelectorAll('[role="tab"]')].filter((t) => t.getAttribute('aria-selected') === 'true').map((t) => t.id),
    tabindex: [...document.querySelectorAll('[role="tab"]')].map((t) => t.tabIndex),
    lintShown: !document.getElementById('panelLint').classList.contains('hidden'),
  }));
  const steps = [
    ['ArrowRight', { focus: 'tabLint', selected: ['tabLint'], tabindex: [-1, 0], lintShown: true }],
    ['ArrowRight', { focus: 'tabGenerate', selected: ['tabGenerate'], tabindex: [0, -1], lintShown: false }],
    ['ArrowLeft', { focus: 'tabLint', selected: ['tabLint'], tabindex: [-1, 0], lintShown: true }],
    ['Home', { focus: 'tabGenerate', selected: ['tabGenerate'], tabindex: [0, -1], lintShown: false }],
    ['End', { focus: 'tabLint', selected: ['tabLint'], tabindex: [-1, 0], lintShown: true }],
  ];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual(await state(), expected, key);
  }
  await page.close();
});

test('every input has a label, progress and errors are announced, text is readable', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  for (const tab of ['#tabGenerate', '#tabLint']) {
    await page.click(tab);
    await page.click('#settingsBtn');
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, select, textarea')]
      .filter((el) => el.type !== 'hidden' && !el.closest('.hidden') && getComputedStyle(el).display !== 'none')
      .filter((el) => el.labels.length === 0 && !el.getAttribute('aria-label') && !el.getAttribute('aria-labelledby'))
      .map((el) => el.id || el.name || el.type));
    assert.deepEqual(unnamed, [], `inputs without a label (${tab})`);
    await page.click('#settingsCloseBtn');
  }
  for (const [id, value] of [['progressText', 'polite'], ['errorLive', 'assertive'], ['lintLive', 'polite']]) {
    assert.equal(await page.getAttribute('#' + id, 'aria-live'), value, id);
  }
  assert.equal(await page.getAttribute('#progressBar', 'role'), 'progressbar');

  // Text on its own background: the AP numbers, the footer, hints and labels.
  await page.click('#tabGenerate');
  await page.evaluate(() => {
    document.getElementById('successSection').classList.remove('hidden');
    document.getElementById('headerCard').open = true;
  });
  for (const selector of ['#apHigh', '#apMed', '#apLow', '.counter .lbl', '.footer', '.footer .by strong', '.footer a',
    '.hint', '.field > label', '.tab:not(.active)', '#openExcelLink']) {
    const ratio = await contrastOf(page, selector);
    assert.ok(ratio >= 4.5, `${selector}: ${ratio.toFixed(2)}:1`);
  }
  await page.close();
});

test('a wide screen shows the form and its results side by side; a narrow one stacks them', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const boxes = async () => page.evaluate(() => {
    document.getElementById('successSection').classList.remove('hidden');
    const form = document.querySelector('#panelGenerate .col-form').getBoundingClientRect();
    const results = document.querySelector('#panelGenerate .col-results').getBoundingClientRect();
    return { form: { x: form.x, w: form.width, y: form.y }, results: { x: results.x, y: results.y, w: results.width } };
  });
  await page.setViewportSize({ width: 1600, height: 900 });
  let b = await boxes();
  assert.ok(b.results.x >= b.form.x + b.form.w, JSON.stringify(b));
  assert.ok(b.form.w + b.results.w > 1200, `the two columns use the screen: ${JSON.stringify(b)}`);
  await screenshot(page, 'wide-layout');
  await page.setViewportSize({ width: 900, height: 900 });
  b = await boxes();
  assert.ok(b.results.y > b.form.y && Math.abs(b.results.x - b.form.x) < 1, JSON.stringify(b));
  await page.close();
});
