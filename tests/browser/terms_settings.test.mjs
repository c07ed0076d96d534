// Terms of use, settings panel, tabs and the format guide, against the real engine.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, readConfig, recordRpc, requirements, screenshot, startEngine, waitUntil,
} from './harness.mjs';

const tools = await requirements();
let engine;
let browser;

before(async () => {
  engine = await startEngine();
  browser = await launchBrowser(tools);
});

after(async () => {
  await browser?.close();
  await engine?.stop('terms_settings');
});

async function isBlocked(page) {
  return page.locator('#appWrapper').evaluate((el) => {
    const style = getComputedStyle(el);
    return el.classList.contains('blocked') && style.opacity === '0.3' && style.pointerEvents === 'none' &&
      style.filter.includes('blur(2px)');
  });
}

test('the terms block the page until accepted, and stay accepted after a reload', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  await page.locator('#disclaimerOverlay').waitFor({ state: 'visible' });
  assert.equal(await isBlocked(page), true);
  assert.equal(await page.title(), 'Faultweave \u2014 Design FMEA');
  await screenshot(page, 'terms-required');

  // While consent is missing, the two actions only bring the terms back.
  await page.evaluate(() => document.getElementById('generateBtn').click());
  await page.evaluate(() => { document.getElementById('lintFile').value = '/tmp/x.xlsx'; });
  await page.evaluate(() => document.getElementById('lintBtn').click());
  assert.equal(rpc.of('generate').length + rpc.of('lint').length, 0);
  assert.equal(await page.locator('#disclaimerOverlay').isVisible(), true);
  assert.equal(await page.locator('#progressSection').isVisible(), false);

  const accept = page.locator('#acceptBtn');
  assert.equal(await accept.isDisabled(), true);
  await page.check('#disclaimerCheck');
  assert.equal(await accept.isEnabled(), true);
  await page.uncheck('#disclaimerCheck');
  assert.equal(await accept.isDisabled(), true);
  await page.check('#disclaimerCheck');
  await accept.click();

  assert.equal(await page.locator('#disclaimerOverlay').isVisible(), false);
  assert.equal(await isBlocked(page), false);
  const stored = await waitUntil(() => {
    const c = readConfig(engine.home);
    return c && c.disclaimer_accepted === true && c.disclaimer_accepted_version === '0.3.0' &&
      /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(c.disclaimer_accepted_at || '') ? c : null;
  }, { what: 'consent in config.json' });
  assert.equal(stored.disclaimer_accepted, true);

  await page.reload();
  await page.waitForLoadState('networkidle');
  assert.equal(await page.locator('#disclaimerOverlay').isVisible(), false);
  assert.equal(await isBlocked(page), false);
  await screenshot(page, 'main-page');

  // Read again from the footer: shown without locking the page, left through Accept again.
  const sets = rpc.of('config').filter((c) => c.params.action === 'set').length;
  await page.click('#termsLink');
  assert.equal(await page.locator('#disclaimerOverlay').isVisible(), true);
  assert.equal(await isBlocked(page), false);
  await page.check('#disclaimerCheck');
  await page.click('#acceptBtn');
  await waitUntil(() => rpc.of('config').filter((c) => c.params.action === 'set').length === sets + 2,
    { what: 'the two consent requests' });
  await page.close();
});

test('settings fields are saved as typed and come back after a reload', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  await page.click('#settingsBtn');
  assert.equal(await page.locator('#settingsPanel').isVisible(), true);
  const panelWidth = await page.locator('#settingsPanel').evaluate((el) => el.getBoundingClientRect().width);
  assert.equal(panelWidth, 360);
  await page.fill('#cfgOrg', 'Kessler Fahrzeugelektronik GmbH');
  await page.locator('#cfgOrg').press('Tab');
  await page.fill('#cfgAuthor', '山田 太郎');
  await page.locator('#cfgAuthor').press('Tab');
  await waitUntil(() => {
    const c = readConfig(engine.home);
    return c && c.organization_name === 'Kessler Fahrzeugelektronik GmbH' && c.author_name === '山田 太郎';
  }, { what: 'profile in config.json' });
  await screenshot(page, 'settings-panel');

  // A click on the dimmed page closes the panel.
  await page.mouse.click(100, 400);
  assert.equal(await page.locator('#settingsPanel').isVisible(), false);

  await page.reload();
  await page.waitForLoadState('networkidle');
  assert.equal(await page.inputValue('#cfgOrg'), 'Kessler Fahrzeugelektronik GmbH');
  assert.equal(await page.inputValue('#cfgAuthor'), '山田 太郎');
  await page.close();
});

test('reset clears the profile, keeps the page usable, and asks for consent after a reload', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(`${dialog.type()}: ${dialog.message()}`);
    await dialog.accept();
  });
  await page.click('#settingsBtn');
  await page.click('#resetBtn');
  // The outcome is told in the panel, not in an alert.
  await page.locator('#settingsNote').getByText('Profile settings reset.').waitFor();
  assert.deepEqual(dialogs, ['confirm: Reset profile settings?']);
  assert.equal(await page.inputValue('#cfgOrg'), '');
  assert.equal(await page.inputValue('#cfgAuthor'), '');
  const c = readConfig(engine.home);
  assert.equal(c.organization_name, '');
  assert.equal(c.author_name, '');
  assert.equal(c.disclaimer_accepted, false);

  // Still usable until reloaded.
  await page.click('#settingsCloseBtn');
  assert.equal(await isBlocked(page), false);
  await page.click('#tabLint');
  assert.equal(await page.locator('#panelLint').isVisible(), true);

  await page.reload();
  await page.waitForLoadState('networkidle');
  assert.equal(await page.locator('#disclaimerOverlay').isVisible(), true);
  assert.equal(await isBlocked(page), true);
  await page.check('#disclaimerCheck');
  await page.click('#acceptBtn');
  await page.close();
});

test('a reset the user does not confirm changes nothing', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const rpc = recordRpc(page);
  await page.click('#settingsBtn');
  await page.fill('#cfgOrg', 'Keep Me');
  await page.locator('#cfgOrg').press('Tab');
  await waitUntil(() => readConfig(engine.home)?.organization_name === 'Keep Me', { what: 'organization saved' });
  page.once('dialog', (dialog) => dialog.dismiss());
  await page.click('#resetBtn');
  await page.waitForTimeout(200);
  assert.equal(rpc.of('config').filter((c) => c.params.action === 'set_many').length, 0);
  assert.equal(await page.inputValue('#cfgOrg'), 'Keep Me');
  await page.close();
});

test('tabs switch panels, and the format guide loads in the browser language', async () => {
  const page = await openPage(browser.context, engine.pageUrl);
  const weight = (id) => page.locator(id).evaluate((el) => getComputedStyle(el).fontWeight);
  assert.equal(await page.locator('#panelGenerate').isVisible(), true);
  assert.equal(await page.locator('#panelLint').isVisible(), false);
  assert.equal(await weight('#tabGenerate'), '600');
  assert.equal(await weight('#tabLint'), '500');
  await page.click('#tabLint');
  assert.equal(await page.locator('#panelGenerate').isVisible(), false);
  assert.equal(await page.locator('#panelLint').isVisible(), true);
  assert.equal(await weight('#tabLint'), '600');
  await page.click('#tabGenerate');

  assert.equal(await page.textContent('#formatGuideLink'), '📖 Format Guide');
  await page.click('#formatGuideLink');
  assert.equal(await page.locator('#guideOverlay').isVisible(), true);
  assert.equal(await page.getAttribute('#guideFrame', 'src'), '/docs/input_format_guide_en.html');
  assert.equal(await page.locator('#guideLangEn').evaluate((el) => el.classList.contains('active')), true);
  await page.click('#guideLangJa');
  assert.equal(await page.getAttribute('#guideFrame', 'src'), '/docs/input_format_guide_ja.html');
  assert.equal(await page.locator('#guideLangJa').evaluate((el) => el.classList.contains('active')), true);
  assert.equal(await page.locator('#guideLangEn').evaluate((el) => el.classList.contains('active')), false);
  await page.click('#guideCloseBtn');
  assert.equal(await page.locator('#guideOverlay').isVisible(), false);
  assert.equal(await page.getAttribute('#guideFrame', 'src'), null);
  await page.close();
});

test('a Japanese browser gets the Japanese guide label and guide', async () => {
  const context = browser.context;
  const page = await context.newPage();
  await page.addInitScript(() => Object.defineProperty(navigator, 'language', { get: () => 'ja-JP' }));
  await page.goto(engine.pageUrl);
  await page.waitForLoadState('networkidle');
  assert.equal(await page.textContent('#formatGuideLink'), '📖 入力フォーマットガイド');
  await page.click('#formatGuideLink');
  assert.equal(await page.getAttribute('#guideFrame', 'src'), '/docs/input_format_guide_ja.html');
  await page.close();
});

test('the page keeps its access token and sends it with every request; without it nothing is served', async () => {
  // Another program (or account) that knows only the address gets nothing.
  for (const target of ['/', '/index.html', '/?token=0']) {
    assert.equal((await fetch(engine.url + target)).status, 403, target);
  }
  const refused = await fetch(engine.url + '/rpc', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"id":1,"method":"ping"}',
  });
  assert.equal(refused.status, 403);

  const page = await browser.context.newPage();
  const sent = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/rpc') sent.push(request.headers()['x-faultweave-token']);
  });
  const violations = [];
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) violations.push(m.text()); });
  const response = await page.goto(engine.pageUrl);
  assert.match(response.headers()['content-security-policy'], /script-src 'nonce-[0-9a-f]{32}'/);
  assert.equal(response.headers()['x-frame-options'], 'DENY');
  await page.waitForLoadState('networkidle');
  assert.ok(sent.length >= 3, `start-up requests: ${sent.length}`);
  assert.deepEqual(sent, sent.map(() => engine.token));
  // The guide still shows in the page's own frame under the policy.
  await page.click('#formatGuideLink');
  const frame = page.frameLocator('#guideFrame');
  await frame.locator('body').waitFor();
  assert.ok((await frame.locator('body').textContent()).trim().length > 0);
  assert.deepEqual(violations, []);
  await page.close();
});
