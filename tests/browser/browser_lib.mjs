// What the browser scenarios share: headless Chromium (CHROMIUM) driven by the puppeteer-core
// of tests/peers (PEERS), the "ok"/"FAIL" report of checks grouped in scenarios, logged-in
// sessions that note 404s, dialogs and script errors, form submits and screenshots to SHOTS.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.PEERS, 'package.json'));
const puppeteer = require('puppeteer-core');

let failures = 0;

export function check(condition, what) {
  if (condition) {
    console.log(`ok    ${what}`);
  } else {
    failures++;
    console.log(`FAIL  ${what}`);
  }
}

// Runs one scenario; an exception in it counts as a failure and the next one still runs.
export async function scenario(name, body) {
  console.log(`--- ${name}`);
  const started = Date.now();
  try {
    await body();
  } catch (error) {
    failures++;
    console.log(`FAIL  ${name}: ${error.stack}`);
  }
  console.log(`    (${Date.now() - started} ms)`);
}

export const failureCount = () => failures;

export function launchBrowser() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM,
    args: ['--headless=new', '--no-sandbox', '--disable-gpu'],
  });
}

export const basic = (user, password) => 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');

// A fresh browser profile logged in with credentials (none: no login). page.notFound gets the
// URLs answered 404, page.alarms the dialogs (dismissed) and script errors.
export async function openSession(browser, credentials) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.notFound = [];
  page.alarms = [];
  page.on('response', (r) => { if (r.status() === 404) page.notFound.push(r.url()); });
  page.on('dialog', async (d) => { page.alarms.push(`dialog: ${d.message()}`); await d.dismiss(); });
  page.on('pageerror', (e) => page.alarms.push(`page error: ${e.message}`));
  if (credentials) await page.authenticate(credentials);
  return page;
}

// Clicks selector and waits for the page it leads to; its response.
export async function submit(page, selector) {
  const [response] = await Promise.all([page.waitForNavigation(), page.click(selector)]);
  return response;
}

// A full-page screenshot; file is taken below SHOTS unless it is absolute.
export async function screenshot(page, file) {
  await page.screenshot({ path: path.resolve(process.env.SHOTS ?? '.', file), fullPage: true });
}

// Says how the checks went and exits, 1 when any failed.
export function report(passed = 'all passed') {
  console.log(failures === 0 ? passed : `${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}

// Closes the browser, then reports.
export async function finish(browser, passed) {
  await browser.close();
  report(passed);
}
