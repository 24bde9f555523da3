// The relay's administration pages and SMS-link viewer in headless Chromium, against the
// orlix that relay_run.sh started with 1,100 users: the user groups and their selection, a
// user created, edited and deleted through the forms (deleting asks the delete password), a
// user's message statistics, and the viewer's login and message page. Each scenario reports
// its checks; the program exits 1 when any failed. Screenshots go to $SHOTS.
import { basic, check, finish, launchBrowser, openSession, scenario, screenshot, submit } from './browser_lib.mjs';

const base = process.env.RELAY_URL;
const viewer = process.env.VIEWER_URL;

// What /PROVISION? says of a user: the answer of a Modify-free look-up is an Add that fails
// when the user exists.
async function userExists(number) {
  const answer = await fetch(`${base}/PROVISION?AdminAction=Add&PhoneNumber=${encodeURIComponent(number)}&Name=probe${Date.now()}`,
                             { headers: { Authorization: basic('admin', 'secret') } });
  const text = await answer.text();
  if (text.startsWith('OK')) {
    await fetch(`${base}/PROVISION?AdminAction=Delete&PhoneNumber=${encodeURIComponent(number)}`,
                { headers: { Authorization: basic('admin', 'remove') } });
    return false;
  }
  return text.includes('already defined');
}

const browser = await launchBrowser();
const session = (credentials) => openSession(browser, credentials);

const optionTexts = (page, name) => page.$$eval(`select[name=${name}] option`, (os) => os.map((o) => o.textContent));
const selectedTexts = (page, name) =>
  page.$$eval(`select[name=${name}] option`, (os) => os.filter((o) => o.selected).map((o) => o.textContent));

await scenario('user groups and selection', async () => {
  const page = await session({ username: 'admin', password: 'secret' });
  const index = await page.goto(`${base}/ADMIN`);
  check(index.status() === 200, 'the start page opens with the operator login');
  await page.select('select[name=AdminOption]', 'Users');
  await submit(page, 'input[name=AdminSelectOption]');
  const groups = await optionTexts(page, 'UserGroup');
  check(groups.length === 2 && groups[0] === 'User +447700900000 - +447700900999' &&
        groups[1] === 'User +447700901000 - +447700901099', `1,100 users make two groups: ${groups.join(' | ')}`);
  check((await optionTexts(page, 'DefinedUsers')).length === 1000, 'the first group lists 1,000 users');
  await page.select('select[name=UserGroup]', '1000');
  await submit(page, 'input[name=SelectGroup]');
  const second = await optionTexts(page, 'DefinedUsers');
  check(second.length === 100 && second[0] === '+447700901000', 'the second group lists the last 100 users');
  check((await selectedTexts(page, 'UserGroup'))[0] === groups[1], 'the chosen group stays selected');
  await screenshot(page, 'relay-admin-users.png');
});

await scenario('create, edit and statistics', async () => {
  const page = await session({ username: 'admin', password: 'secret' });
  await page.goto(`${base}/ADMIN/USERS`);
  await submit(page, 'input[name=CreateUser]');
  await page.type('input[name=NewPhoneNumber]', '+447700909999');
  await page.type('input[name=Alias]', 'browser');
  await page.type('input[name=Password]', 'pw-one');
  await page.type('input[name=ConfirmPassword]', 'pw-one');
  await page.type('input[name=FullName]', 'Browser <User>');
  await submit(page, 'input[name=SaveUser]');
  const selected = await selectedTexts(page, 'DefinedUsers');
  check(selected.length === 1 && selected[0] === '+447700909999 - Browser <User>',
        `the new user is listed and selected: ${selected}`);
  check((await selectedTexts(page, 'UserGroup'))[0] === 'User +447700901000 - +447700909999',
        'in the group that holds it');

  // Edit: the form never shows the password; saving with empty password fields keeps it.
  await submit(page, 'input[name=EditUser]');
  check(await page.$eval('input[name=Password]', (i) => i.value) === '', 'the form carries no password');
  await page.$eval('input[name=FullName]', (i) => { i.value = 'Renamed'; });
  await submit(page, 'input[name=SaveUser]');
  check((await selectedTexts(page, 'DefinedUsers'))[0] === '+447700909999 - Renamed', 'the change is listed');

  // Enter in the field finds: the find has a form of its own.
  await page.type('input[name=FindUserText]', '+447700900123');
  await Promise.all([page.waitForNavigation(), page.$('input[name=FindUserText]').then((f) => f.press('Enter'))]);
  const stats = await page.$$eval('li', (items) => items.map((i) => i.textContent));
  const feb29 = stats.indexOf('February 29, 2024 -- 3 messages');
  check(feb29 >= 0 && stats[feb29 + 1] === 'TOTAL - February 2024 -- 5 messages',
        `the leap day and the February total are shown: ${stats.join(' | ')}`);
  check(await page.$eval('input[name=MessageLimitDefault]', (i) => i.checked), 'the default limits are ticked');
  await screenshot(page, 'relay-admin-user-form.png');
});

await scenario('delete asks the delete password', async () => {
  const main = await session({ username: 'admin', password: 'secret' });
  await main.goto(`${base}/ADMIN/USERS`);
  await main.select('select[name=DefinedUsers]', '+447700900005');
  const refused = await submit(main, 'input[name=DeleteUser]');
  check(refused.status() === 401 &&
        refused.headers()['www-authenticate'] === 'Basic realm="ORLIX Administration Delete User"',
        'the main password may not delete');

  const remover = await session({ username: 'admin', password: 'remove' });
  await remover.goto(`${base}/ADMIN/USERS`);
  await remover.select('select[name=DefinedUsers]', '+447700900005', '+447700900007');
  await submit(remover, 'input[name=DeleteUser]');
  const listed = await remover.$$eval('li', (items) => items.map((i) => i.textContent.trim()));
  check(listed.join(',') === '+447700900005,+447700900007', `the confirmation lists both: ${listed}`);
  await screenshot(remover, 'relay-admin-delete.png');
  await submit(remover, 'input[name=ConfirmDeleteUser]');
  check(!(await userExists('+447700900005')) && !(await userExists('+447700900007')), 'both users are gone');
  check(await userExists('+447700900006'), 'their neighbours stay');
});

await scenario('message viewer login and page', async () => {
  const page = await session(null);
  let opened = null;
  for (let attempt = 0; attempt < 100 && !opened; attempt++) {
    opened = await page.goto(`${viewer}/`).catch(() => null);
    if (!opened) await new Promise((r) => setTimeout(r, 200));
  }
  check(opened && opened.status() === 200, 'the viewer port shows the login page');
  check(!(await page.$('.error')), 'without an error on the first visit');
  await page.type('input[name=PhoneNumber]', '+447700900123');
  await page.type('input[name=Code]', '123457');
  await submit(page, 'input[type=submit]');
  check(await page.$eval('.error', (e) => e.textContent) === 'Invalid Code', 'a wrong code is refused');
  check(await page.$eval('input[name=PhoneNumber]', (i) => i.value) === '+447700900123', 'the number is kept');
  await page.$eval('input[name=Code]', (i) => { i.value = '123456'; });
  await submit(page, 'input[type=submit]');
  check(await page.$eval('#text', (e) => e.textContent) === 'Tea at five?', 'the right code shows the message');
  const width = await page.$eval('#picture', (img) => img.complete ? img.naturalWidth : 0);
  check(width === 160, `its picture is served as a part of the message (width ${width})`);
  await screenshot(page, 'relay-viewer-message.png');
});

await finish(browser);
