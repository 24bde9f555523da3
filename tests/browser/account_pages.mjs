// The pages that come with tollans, in headless Chromium, logged in as an ordinary account:
// the web menu with the administration's style sheet, a distribution list made, filled by an
// import and a member added through the forms, and the address book. Each answer is a page
// (no 404, no script error), and the list file holds what the pages show.
import fs from 'node:fs';
import path from 'node:path';
import { check, launchBrowser, openSession, report, scenario, screenshot, submit } from './browser_lib.mjs';

const base = process.env.ACCOUNT_URL;
const data = process.env.ACCOUNT_DATA;
const alice = { username: 'alice', password: 'secret' };

const browser = await launchBrowser();
const heading = (page) => page.$eval('h1', (h) => h.textContent.trim()).catch(() => '');
const options = (page, selector) => page.$$eval(`${selector} option`, (o) => o.map((x) => x.textContent.trim()));

try {
  const page = await openSession(browser, alice);

  await scenario('Menu', async () => {
    const answer = await page.goto(`${base}/`);
    check(answer.status() === 200, `/ answers 200 (${answer.status()})`);
    check(await heading(page) === 'Send a Message', 'the menu page');
    const font = await page.$eval('body', (b) => getComputedStyle(b).fontFamily);
    check(font.includes('sans-serif'), `the administration's style sheet applies (${font})`);
    check(await page.$('textarea[name=Text]') !== null && await page.$('input[name=PhoneNumber]') !== null,
          'the send form is there');
    check(await page.$('a[href="/ADMIN"]') === null, 'no administration link for an ordinary account');
    await screenshot(page, 'account-menu.png');
  });

  await scenario('A list made, imported into and added to', async () => {
    await submit(page, 'a[href="/DLists"]');
    check(await heading(page) === 'Distribution Lists', 'the index page from the menu');
    await page.type('input[name=DListName]', 'staff');
    await submit(page, 'button[name=DListAction][value=Add]');
    check(await heading(page) === 'staff', 'creating a list opens its page');

    await submit(page, 'button[name=DListAction][value=Import]');
    check(await page.$('#ImportData') !== null, 'the import page');
    await page.type('#ImportData', '+447700900123 - Ann\n+447700900124 - Bob\n');
    const imported = await submit(page, '#ImportButton');
    check(imported.status() === 200, `the import answers 200 (${imported.status()})`);
    check(JSON.stringify(await options(page, '#Members')) ===
          JSON.stringify(['+447700900123 - Ann', '+447700900124 - Bob']), 'the list page shows the imported members');

    await page.type('input[name=DListMember][type=text]', '+447700900125');
    await page.type('input[name=DListMemberName]', 'Cy');
    const added = await submit(page, '#AddMember');
    check(added.status() === 200, `adding a member answers 200 (${added.status()})`);
    check((await options(page, '#Members')).includes('+447700900125 - Cy'), 'the list page shows the new member');
    await screenshot(page, 'account-list.png');

    const file = fs.readFileSync(path.join(data, 'DLists', 'alice', 'staff.TXT'), 'latin1');
    check(file === '+447700900123 - Ann\r\n+447700900124 - Bob\r\n+447700900125 - Cy\r\n', `the list file (${JSON.stringify(file)})`);

    await page.goto(`${base}/DLists`);
    check((await options(page, '#Lists')).includes('staff'), 'the index lists the new list');
  });

  await scenario('Address book', async () => {
    await page.goto(`${base}/AddrBook`);
    check(await heading(page) === 'Address Book', 'the address book page');
    await page.type('input[name=AddrBookMember][type=text]', '+447700900200');
    await page.type('input[name=AddrBookMemberName]', 'Dee');
    const added = await submit(page, 'button[name=AddrBookMemberAction][value=Add]');
    check(added.status() === 200, `adding an entry answers 200 (${added.status()})`);
    const entries = await options(page, '#Entries');
    check(entries.includes('+447700900200 - Dee') && entries.includes('staff [DList]'),
          `the book shows the entry and the list (${entries})`);
    await screenshot(page, 'account-address-book.png');
  });

  check(page.notFound.length === 0, `no 404 answers (${page.notFound})`);
  check(page.alarms.length === 0, `no dialogs or script errors (${page.alarms})`);
} finally {
  await browser.close();
}

report('all account page checks passed');
