// The relay's sign-up, user and password-recovery pages in headless Chromium, against the
// relay web port that user_pages_browser_test.cpp serves in-process: sign-up through its four
// steps with the code read from the queued gateway file, cancel redirects, the portal by number
// and by alias, an edit and the new login, phone settings from the Operators.ini fixture, OTA,
// test SMS (sent with Enter in its text field) and MMS, and password recovery. Each scenario
// reports its checks ("ok"/"FAIL" lines); the program exits 1 when any failed. Screenshots go
// to $SHOTS.
import fs from 'node:fs';
import path from 'node:path';
import { check, finish, launchBrowser, openSession, scenario, screenshot, submit } from './browser_lib.mjs';

const base = process.env.RELAY_URL;
const queue = process.env.GATEWAY_QUEUE;
const number = '+447700900123';

const browser = await launchBrowser();
const session = (credentials) => openSession(browser, credentials);

async function text(page, selector) {
  const element = await page.$(selector);
  return element ? (await element.evaluate((e) => e.textContent)).trim() : null;
}

const shot = (page, name) => screenshot(page, `user-pages-${name}.png`);

// The code of the last code SMS queued for the number: its "Data=" line ends with the code.
function queuedCode(phone) {
  const files = fs.readdirSync(queue).map((n) => path.join(queue, n)).sort();
  let code = null;
  for (const file of files) {
    const lines = fs.readFileSync(file, 'latin1').split('\r\n');
    if (!lines.includes(`PhoneNumber=${phone}`)) continue;
    const data = lines.find((l) => l.startsWith('Data='));
    if (data) code = data.slice(-4);
  }
  return code;
}

await scenario('sign-up through its four steps', async () => {
  const page = await session({ username: number, password: 'Secret1' });
  await page.goto(`${base}/SIGNUP`);
  await shot(page, 'signup-number');
  await page.type('#PhoneNumber', '12345');
  await submit(page, '#next');
  check((await text(page, '#error') || '').startsWith('Invalid format for phone number'), 'a national number is refused');
  await page.$eval('#PhoneNumber', (e) => { e.value = ''; });
  await page.type('#PhoneNumber', number);
  await submit(page, '#next');
  check(await text(page, '#number') === number, 'the code page names the number');
  const code = queuedCode(number);
  check(code && /^[A-Z]{4}$/.test(code), `a code SMS was queued for the gateway (${code})`);
  await page.type('#AuthCode', 'zzzz' === code.toLowerCase() ? 'yyyy' : 'zzzz');
  await submit(page, '#next');
  check(await text(page, '#error') === 'Invalid authorisation code.  Please re-enter', 'a wrong code is refused');
  await page.type('#AuthCode', code.toLowerCase());
  await submit(page, '#next');
  await shot(page, 'signup-account');
  await page.type('#EMailAlias', 'ann');
  await page.type('#FullName', 'Ann <Lee>');
  await page.type('#Password1', 'Secret1');
  await page.type('#Password2', 'other');
  await submit(page, '#next');
  check(await text(page, '#error') === 'Password fields do not match.', 'differing passwords are refused');
  await page.type('#Password1', 'Secret1');
  await page.type('#Password2', 'Secret1');
  await submit(page, '#next');
  check((await text(page, '#done') || '').includes('ann'), 'the account is created');
  await shot(page, 'signup-success');
  await submit(page, '#next');
  check(page.url() === `${base}/USER`, `the last sign-up page leads to the portal without credentials in the address (${page.url()})`);
  check(await text(page, '#fullname') === 'Ann <Lee>', 'the portal greets the new user');
  check(page.alarms.length === 0, `no dialogs or script errors (${page.alarms.join('; ')})`);
});

await scenario('cancel buttons', async () => {
  const page = await session();
  await page.goto(`${base}/SIGNUP`);
  await submit(page, '#cancel');
  check(page.url() === `${base}/PASSWORD`, `cancel on the first step goes to CancelRedirectURL (${page.url()})`);
  await page.goto(`${base}/PASSWORD`);
  await submit(page, '#cancel');
  check(page.url() === `${base}/PASSWORD`, 'cancel of the password form goes to CancelRedirectURL');
});

await scenario('portal by alias, edit and the new login', async () => {
  const page = await session({ username: 'ann', password: 'Secret1' });
  await page.goto(`${base}/USER`);
  check(await text(page, '#number') === number, 'login by alias shows the account');
  await shot(page, 'portal-home');
  await submit(page, '#edit');
  check(await page.$eval('#Password', (e) => e.value) === '', 'the edit page carries no password');
  await page.$eval('#FullName', (e) => { e.value = ''; });
  await page.type('#FullName', 'Ann Lee');
  await shot(page, 'portal-edit');
  await submit(page, '#save');
  check(page.url() === `${base}/USER`, 'saving leads back to the portal');
  check(await text(page, '#fullname') === 'Ann Lee', 'the new full name is shown');

  await submit(page, '#edit');
  await page.type('#Password', 'Changed2');
  await page.type('#ConfirmPassword', 'Changed2');
  await submit(page, '#save');
  const fresh = await session({ username: number, password: 'Changed2' });
  const answer = await fresh.goto(`${base}/USER`);
  check(answer.status() === 200 && await text(fresh, '#username') === 'ann', 'the new password logs in by number');
});

await scenario('phone settings, OTA and test messages', async () => {
  const page = await session({ username: number, password: 'Changed2' });
  await page.goto(`${base}/USER`);
  await submit(page, '#phone');
  const operators = await page.$$eval('form.operator h2', (hs) => hs.map((h) => h.textContent));
  check(JSON.stringify(operators) === JSON.stringify(['Tele A (UK)', 'Tele B (UK)']), `operator blocks in file order (${operators})`);
  await shot(page, 'portal-phone');
  const apn = await page.$('form.operator input[type=text][name=OTA_GPRS_ACCESSPOINTNAME]');
  check(apn && await apn.evaluate((e) => e.value) === 'internet', 'an editable setting shows its default');
  await apn.evaluate((e) => { e.value = 'web.example'; });
  await submit(page, 'form.operator input[type=submit]');
  check((await text(page, '#sent') || '').startsWith('The settings have been sent'), 'OTA settings are sent');
  await submit(page, '#exit');
  await submit(page, '#phone');
  await submit(page, '#manual');
  const manual = await page.$$eval('table.operator th', (hs) => hs.map((h) => h.textContent));
  check(JSON.stringify(manual) === JSON.stringify(['Tele A (UK)']), `the manual page lists the GPRS operator (${manual})`);
  await shot(page, 'portal-manual');
  await submit(page, '#exit');

  // Enter in the text field submits the field's own form: a test SMS.
  await page.type('#TestSMS', 'browser test');
  const field = await page.$('#TestSMS');
  await Promise.all([page.waitForNavigation(), field.press('Enter')]);
  check(await text(page, '#error') === 'SMS Message Submitted', 'Enter in the test text submits a test SMS');
  await submit(page, '#testsms');
  check(await text(page, '#error') === 'Duplicate request ignored', 'a second one in a row is ignored');
  await submit(page, '#testmms');
  check(await text(page, '#error') === 'MMS Message Submitted', 'a test MMS is submitted');
  await shot(page, 'portal-tests');
});

await scenario('password recovery', async () => {
  // A browser without credentials asks for them; the answer behind the prompt links here.
  const refused = await fetch(`${base}/USER`);
  check(refused.status === 401 && (await refused.text()).includes('href="/password"'), 'the 401 page links to the recovery');
  const page = await session();
  await page.goto(`${base}/password`);
  check(await page.$('#error') === null, 'a first visit shows no error');
  await page.type('#PhoneNumber', '+447700900999');
  await submit(page, '#send');
  check(await text(page, '#error') === 'Phone number not defined to system', 'an unknown number is named');
  await page.$eval('#PhoneNumber', (e) => { e.value = ''; });
  await page.type('#PhoneNumber', number);
  await submit(page, '#send');
  check((await text(page, '#sent') || '').includes(number), 'the confirmation names the number');
  await shot(page, 'password-sent');
});

await finish(browser);
