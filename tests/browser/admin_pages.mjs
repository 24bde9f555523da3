// The administration pages in headless Chromium, against the tollans that run.sh started:
// login and index, SMS and relay accounts through their forms, status and XML status, the log
// pages, the queue viewer, the account's own pages and the inboxes. Each scenario reports its
// checks; the program exits 1 when any failed. Screenshots of the index, status, account
// form, queue and inbox pages go to $SHOTS.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { basic, check, launchBrowser, openSession, report, scenario, screenshot, submit } from './browser_lib.mjs';

const base = process.env.ADMIN_URL;
const data = process.env.ADMIN_DATA;
const admin = { username: 'admin', password: 'secret' };

const pad = (n, width = 2) => String(n).padStart(width, '0');
const now = new Date();
const today = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
const stamp = (minutesAgo) => {
  const t = new Date(now.getTime() - minutesAgo * 60000);
  return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())} ${pad(t.getHours())}:${pad(t.getMinutes())}:${pad(t.getSeconds())}`;
};

// A provisioning request as another system sends it; true on "OK".
async function provision(query) {
  const answer = await fetch(`${base}/PROVISION?${query}`, { headers: { Authorization: basic('admin', 'secret') } });
  return (await answer.text()).startsWith('OK');
}

const browser = await launchBrowser();
const session = (credentials) => openSession(browser, credentials);

// A fresh browser profile logged in with credentials, noting 404s, dialogs and script errors.

// Ticks or clears a check box whatever the form's default was.
async function setChecked(page, selector, on) {
  await page.$eval(selector, (box, value) => { box.checked = value; }, on);
}

// A small RGB picture (a colour gradient) as PNG bytes, so the inbox screenshot shows it.
function gradientPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xFFFFFFFF;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  };
  const chunk = (type, body) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(body.length);
    const typed = Buffer.concat([Buffer.from(type, 'ascii'), body]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(typed));
    return Buffer.concat([length, typed, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      rows.set([Math.floor(255 * x / width), Math.floor(255 * y / height), 160], y * (width * 3 + 1) + 1 + x * 3);
    }
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', header),
                        chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

const heading = (page) => page.$eval('h1', (h) => h.textContent).catch(() => '');
const bodyText = (page) => page.evaluate(() => document.body ? document.body.innerText : '');

try {
  let adminPage;

  await scenario('Login and index', async () => {
    const wrong = await session({ username: 'admin', password: 'wrong' });
    const refused = await wrong.goto(`${base}/ADMIN`);
    check(refused.status() === 401, 'a wrong password is answered with 401');
    await wrong.browserContext().close();

    adminPage = await session(admin);
    const index = await adminPage.goto(`${base}/ADMIN`);
    check(index.status() === 200 && (await heading(adminPage)) === 'SarvoSMS Administration',
          'the administrator reaches the index');
    const logo = await adminPage.$eval('img#Logo', (i) => i.naturalWidth).catch(() => 0);
    check(logo > 0, 'the index image of WEBADMIN loads');
    const styled = await adminPage.$eval('body', (b) => getComputedStyle(b).fontFamily);
    check(styled.includes('sans-serif'), 'the WEBADMIN stylesheet applies');
    check(adminPage.notFound.length === 0, `no 404 while loading the index (${adminPage.notFound.join(' ')})`);
    await screenshot(adminPage, 'index.png');

    const options = await adminPage.$$eval('select[name=AdminOption] option', (o) => o.map((x) => x.value));
    const expected = {
      SMSUsers: 'SMS Users', Users: 'MMS Users', Status: 'Status', XMLStatus: 'SarvoSMSStatus',
      LogFiles: 'Log Files', EventLog: 'Event Log', Activity: 'Recent Activity',
    };
    check(options.length === Object.keys(expected).length, 'the index offers every page');
    for (const option of options) {
      await adminPage.goto(`${base}/ADMIN`);
      await adminPage.select('select[name=AdminOption]', option);
      await submit(adminPage, 'input[name=AdminSelectOption]');
      const text = await adminPage.content();
      check(text.includes(expected[option]), `the index option ${option} leads to its page`);
    }

    check(await provision('Type=SMS&AdminAction=Add&Name=boss&Password=bosspw&EnableWebLogin=Yes&AdminEnabled=Yes'),
          'an SMS account with admin rights is provisioned');
    const boss = await session({ username: 'boss', password: 'bosspw' });
    const bossIndex = await boss.goto(`${base}/ADMIN`);
    check(bossIndex.status() === 200 && (await heading(boss)) === 'SarvoSMS Administration',
          'the SMS account with admin rights reaches the index');
    await boss.browserContext().close();
  });

  await scenario('SMS accounts', async () => {
    const page = adminPage;
    await page.goto(`${base}/ADMIN/SMSUSERS`);
    await submit(page, 'input[name=CreateSMSUser]');
    check((await heading(page)) === 'SMS User', 'Create opens the account form');
    await page.type('input[name=NewUserName]', 'carol');
    await page.type('input[name=Password]', 'pw1');
    await page.type('input[name=ConfirmPassword]', 'pw1');
    await page.type('input[name=FullName]', 'Carol Tester');
    await setChecked(page, 'input[name=EnableWebLogin]', true);
    await setChecked(page, 'input[name=EnableSmppLogin]', false);
    await setChecked(page, 'input[name=RecvEnabled]', true);
    await page.select('select[name=WebOptions]', '178');
    await screenshot(page, 'sms-user-form.png');
    await submit(page, 'input[name=SaveSMSUser]');
    const selected = await page.$$eval('select[name=DefinedSMSUsers] option', (o) => o.filter((x) => x.selected).map((x) => x.textContent));
    check(selected.length === 1 && selected[0].startsWith('carol'), `the new account is selected in the list (${selected})`);

    await page.select('select[name=DefinedSMSUsers]', selected[0]);
    await submit(page, 'input[name=EditSMSUser]');
    const form = await page.evaluate(() => ({
      name: document.querySelector('input[name=NewUserName]').value,
      password: document.querySelector('input[name=Password]').value,
      web: document.querySelector('input[name=EnableWebLogin]').checked,
      smpp: document.querySelector('input[name=EnableSmppLogin]').checked,
      receive: document.querySelector('input[name=RecvEnabled]').checked,
      options: document.querySelector('select[name=WebOptions]').value,
    }));
    check(form.name === 'carol' && form.password === '', 'the form shows the account and no password');
    check(form.web && !form.smpp && form.receive && form.options === '178', 'the form shows the saved boxes and menu');

    // Rename, then add 12.5 credits.
    await page.$eval('input[name=NewUserName]', (i) => { i.value = 'carol2'; });
    await setChecked(page, 'input[name=EnableCreditBalance]', true);
    await page.type('input[name=CreditsToAdd]', '12.5');
    await submit(page, 'input[name=SaveSMSUser]');
    const credited = await bodyText(page);
    check(credited.includes('Credits Updated'), 'adding credits reads "Credits Updated"');
    // The new account started with the balance its form showed (1000), then 12.5 were added.
    check(/balance 1012\.5;/.test(credited), `the balance shows 1012.5 (${credited.match(/balance [^;]*/)})`);
    await page.goto(`${base}/ADMIN/SMSUSERS`);
    const names = await page.$$eval('select[name=DefinedSMSUsers] option', (o) => o.map((x) => x.textContent));
    check(names.some((n) => n.startsWith('carol2')) && !names.some((n) => /^carol( |$)/.test(n)), 'the rename shows in the list');

    // 1,100 accounts make two groups; the second holds accounts 1,001 to 1,100.
    const needed = 1100 - names.length;
    for (let i = 1; i <= needed; i++) {
      if (!(await provision(`Type=SMS&AdminAction=Add&Name=w${pad(i, 4)}&Password=x`))) {
        throw new Error('adding the accounts failed');
      }
    }
    await page.goto(`${base}/ADMIN/SMSUSERS`);
    const groups = await page.$$eval('select[name=SMSUserGroup] option', (o) => o.map((x) => [x.value, x.textContent]));
    check(groups.length === 2, `1,100 accounts make two groups (${JSON.stringify(groups)})`);
    await page.select('select[name=SMSUserGroup]', groups[1][0]);
    await submit(page, 'input[name=SelectGroup]');
    const second = await page.$$eval('select[name=DefinedSMSUsers] option', (o) => o.map((x) => x.textContent));
    check(needed > 0 && second.length === 100 && second[99].startsWith(`w${pad(needed, 4)}`),
          `the second group lists accounts 1,001 to 1,100 (${second.length}, last ${second[second.length - 1]})`);

    // Deleting two accounts needs the delete password, at the choice and at the confirmation.
    await page.goto(`${base}/ADMIN/SMSUSERS`);
    const chosen = ['u0001', 'u0002'];
    await page.select('select[name=DefinedSMSUsers]', ...chosen);
    const refused = await submit(page, 'input[name=DeleteSMSUser]');
    check(refused.status() === 401, 'deleting with the normal password is refused');
    await page.authenticate({ username: 'admin', password: 'remove' });
    await page.goto(`${base}/ADMIN/SMSUSERS`);
    await page.select('select[name=DefinedSMSUsers]', ...chosen);
    await submit(page, 'input[name=DeleteSMSUser]');
    const listed = await page.$$eval('input[name=SMSUsersToDelete]', (i) => i.map((x) => x.value));
    check(JSON.stringify(listed) === JSON.stringify(chosen), `the confirmation lists the chosen accounts (${listed})`);
    const fields = await page.$$eval('form input[type=hidden]', (i) => i.map((x) => [x.name, x.value]));
    const confirmation = new URLSearchParams([...fields, ['ConfirmDeleteSMSUser', 'Delete']]).toString();
    const normal = await fetch(`${base}/ADMIN/SMSUSERS`, {
      method: 'POST', body: confirmation,
      headers: { Authorization: basic('admin', 'secret'), 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    check(normal.status === 401, 'confirming with the normal password is refused');
    const confirmed = await submit(page, 'input[name=ConfirmDeleteSMSUser]');
    const after = await page.$$eval('select[name=DefinedSMSUsers] option', (o) => o.map((x) => x.textContent));
    check(confirmed.status() === 200 && !after.includes('u0001') && !after.includes('u0002') && after.includes('u0003'),
          'confirming with the delete password deletes the two accounts');
  });

  await scenario('Relay accounts', async () => {
    const page = adminPage;
    const create = async (number, alias) => {
      await page.goto(`${base}/ADMIN/USERS`);
      await submit(page, 'input[name=CreateUser]');
      await page.type('input[name=NewPhoneNumber]', number);
      await page.type('input[name=Alias]', alias);
      await page.type('input[name=Password]', 'mpw');
      await page.type('input[name=ConfirmPassword]', 'mpw');
      await submit(page, 'input[name=SaveUser]');
    };
    await create('+447700900001', 'maria');
    const selected = await page.$$eval('select[name=DefinedUsers] option', (o) => o.filter((x) => x.selected).map((x) => x.textContent));
    check(selected.length === 1 && selected[0] === '+447700900001', `the new relay account is selected (${selected})`);
    await create('+447700900002', 'Maria');
    const error = await page.$eval('p.error', (p) => p.textContent).catch(() => '');
    check(error === 'Alias Maria already in use by +447700900001', `a taken alias is refused (${error})`);
    check((await page.$eval('input[name=Password]', (i) => i.value)) === '', 'the refused form shows no password');
    await page.goto(`${base}/ADMIN/USERS`);
    // Enter in the field finds: the find has a form of its own.
    await page.type('input[name=FindUserText]', 'MARIA');
    await Promise.all([page.waitForNavigation(), page.$('input[name=FindUserText]').then((f) => f.press('Enter'))]);
    const found = await page.evaluate(() => ({
      old: document.querySelector('input[name=OldPhoneNumber]').value,
      alias: document.querySelector('input[name=Alias]').value,
      password: document.querySelector('input[name=Password]').value,
    }));
    check(found.old === '+447700900001' && found.alias === 'maria' && found.password === '',
          `finding by alias opens the account's form (${JSON.stringify(found)})`);
  });

  await scenario('Status and XML status', async () => {
    const page = adminPage;
    const errorFile = path.join(data, 'PRIVATE', 'SDKLink - Test.ERR');
    fs.rmSync(errorFile, { force: true });
    await page.goto(`${base}/ADMIN/STATUS`);
    const healthy = await page.evaluate(() => {
      const cell = [...document.querySelectorAll('td')].find((t) => t.textContent.includes('All Connections OK'));
      return cell ? getComputedStyle(cell).color : '';
    });
    check(healthy === 'rgb(0, 128, 0)', `"All Connections OK" in green without error files (${healthy})`);
    fs.writeFileSync(errorFile, 'Bind refused: <queue & window>');
    await page.reload();
    const failing = await page.evaluate(() => {
      const cell = [...document.querySelectorAll('td')].find((t) => t.textContent.includes('Bind refused: <queue & window>'));
      return cell ? getComputedStyle(cell).color : '';
    });
    check(failing === 'rgb(255, 0, 0)', `the error text in red with an error file (${failing})`);
    const relay = await bodyText(page);
    // The relay program is built beside the gateway but not started here.
    check(/ERROR: {1,2}Service is NOT (Installed|Active)/.test(relay), 'the relay shows as not running');
    await screenshot(page, 'status.png');
    const parsed = await page.evaluate(async () => {
      const text = await (await fetch('/ADMIN/XMLSTATUS')).text();
      const xml = new DOMParser().parseFromString(text, 'application/xml');
      return { errors: xml.getElementsByTagName('parsererror').length,
               detail: xml.querySelector('StatusDetail')?.textContent };
    });
    check(parsed.errors === 0 && parsed.detail === 'Bind refused: <queue & window>',
          `the XML status parses with "<" and "&" in an error text (${JSON.stringify(parsed)})`);
  });

  await scenario('Logs', async () => {
    const page = adminPage;
    const logs = path.join(data, 'LOGS');
    fs.mkdirSync(logs, { recursive: true });
    fs.writeFileSync(path.join(logs, `SMSOUT-${today}.LOG`), `${stamp(3)},447700,sent line\r\n`);
    fs.writeFileSync(path.join(logs, `SMSIN-${today}.LOG`), `${stamp(2)},447711,received line\r\n`);
    fs.writeFileSync(path.join(logs, 'EVENTLOG.LOG'),
                     `${stamp(30)},Error,SarvoSMS,older event\r\n${stamp(20)},Warning,SarvoSMS,newer event\r\n`);
    await page.goto(`${base}/ADMIN/LOGFILES`);
    const links = await page.$$eval('a[href*="LogFile="]', (a) => a.map((x) => x.href));
    check(links.some((l) => l.includes(`SMSOUT-${today}.LOG`)), 'the log list links the day\'s log');
    const download = await page.evaluate(async (url) => {
      const r = await fetch(url);
      return { type: r.headers.get('content-type'), text: await r.text() };
    }, links.find((l) => l.includes(`SMSOUT-${today}.LOG`)));
    check(download.type === 'text/plain' && download.text.includes('sent line'), 'a log link downloads as text/plain');

    await page.goto(`${base}/ADMIN/EVENTLOG`);
    const events = await page.$$eval('li', (l) => l.map((x) => x.textContent));
    check(events.length === 2 && events[0].includes('Warning: newer event') && events[1].includes('Error: older event'),
          `the event log lists the entries newest first (${events})`);
    await submit(page, 'input[name=Clear]');
    check((await page.$$('li')).length === 0, 'Clear empties the event log');

    await page.setCookie({ name: 'recentactivityfilter', value: 'smsin-', url: base });
    await page.goto(`${base}/ADMIN/ACTIVITY`);
    const activity = await bodyText(page);
    check(activity.includes('sent line') && !activity.includes('received line'),
          'the activity page with recentactivityfilter=smsin- hides the SMS-in lines');
    await page.deleteCookie({ name: 'recentactivityfilter', url: base });
  });

  await scenario('Queue viewer', async () => {
    const page = adminPage;
    const range = () => page.$eval('#QueueRange', (p) => p.textContent.trim());
    await page.goto(`${base}/ADMIN/Q`);
    check((await range()) === 'Messages 1 - 100 of 250', `the first page (${await range()})`);
    await screenshot(page, 'queue.png');
    await submit(page, '#NextPage');
    check((await range()) === 'Messages 101 - 200 of 250', `next page (${await range()})`);
    await submit(page, '#NextPage');
    check((await range()) === 'Messages 201 - 250 of 250' && !(await page.$('#NextPage')),
          `last page without a next link (${await range()})`);
    await submit(page, '#PrevPage');
    check((await range()) === 'Messages 101 - 200 of 250', `previous page (${await range()})`);

    const ids = await page.$$eval('input[name=DeleteMsg]', (i) => i.map((x) => x.value));
    const vasp = ids.find((id) => id.endsWith('.MMS'));
    const sms = ids.find((id) => id.endsWith('.REQ'));
    await page.click(`input[name=DeleteMsg][value="${vasp}"]`);
    await page.click(`input[name=DeleteMsg][value="${sms}"]`);
    await submit(page, 'input[name=Delete]');
    check((await range()) === 'Messages 1 - 100 of 248', `two ticked rows are deleted (${await range()})`);
    const gone = (name) => !fs.existsSync(path.join(data, name.includes('.MMS') ? 'VASPQ' : 'Q', name));
    check(gone(vasp) && gone(vasp.replace('.MMS', '.INI')) && gone(sms), 'the files are gone, the VASP entry with its .INI');
  });

  await scenario('Account pages', async () => {
    check(await provision('Type=SMS&AdminAction=Add&Name=dave&Password=davepw&EnableWebLogin=Yes'),
          'an account with web login is provisioned');
    const folder = path.join(data, 'USERS', 'dave');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `SMS-${today}.LOG`),
                     `${stamp(5)},4470,SMSSubmit,sent by dave\r\n${stamp(4)},4471,SMSReceive,reply to dave\r\n`);
    const counts = Buffer.alloc(1464);
    const dayOfYear = Math.floor((Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()) -
                                  Date.UTC(now.getFullYear(), 0, 1)) / 86400000);
    counts.writeUInt32LE(7, dayOfYear * 4);
    fs.writeFileSync(path.join(folder, `${now.getFullYear()}.QTA`), counts);

    const page = await session({ username: 'dave', password: 'davepw' });
    await page.setCookie({ name: 'useractivityfilter', value: 'smsout-', url: base });
    await page.goto(`${base}/USERACTIVITY`);
    const activity = await bodyText(page);
    check(activity.includes('reply to dave') && !activity.includes('sent by dave'),
          'useractivityfilter=smsout- shows only receptions');
    await page.goto(`${base}/LOGFILE`);
    const mine = await bodyText(page);
    check(mine.includes(`SMS-${today}.LOG`), 'the account\'s logs are listed');
    check(/ -- 7 messages/.test(mine) && mine.includes('TOTAL - '), `the statistics lines show (${mine.match(/.*messages.*/g)})`);
    await page.browserContext().close();
  });

  await scenario('Inbox', async () => {
    const png = gradientPng(96, 64);
    const mms = (subject, text, extra) => [
      'From: +447700900123/TYPE=PLMN@sarvosms', 'To: dave@sarvosms', `Subject: ${subject}`,
      'Content-Type: multipart/related; boundary="part"', '',
      '--part', 'Content-Type: text/plain; charset=utf-8', '', text,
      '--part', 'Content-Type: image/png; name="photo.png"', 'Content-Transfer-Encoding: base64', '', png.toString('base64'),
      ...extra, '--part--', ''].join('\r\n');
    // The account of the account pages scenario: its mailbox.
    const mailbox = path.join(data, 'USERS', 'dave', 'MMSQ');
    fs.mkdirSync(mailbox, { recursive: true });
    fs.writeFileSync(path.join(mailbox, '0000A001.RFC'), mms('Holiday pictures', 'Greetings from the sea', []));
    const hostile = '<script>alert(1)</script><img src=x onerror=alert(2)>';
    fs.writeFileSync(path.join(mailbox, '0000A002.RFC'), mms(hostile, hostile, [
      '--part', 'Content-Type: application/octet-stream; name="page.html"', '',
      '<script>document.title = "script ran"; alert(3)</script>']));

    const page = await session({ username: 'dave', password: 'davepw' });
    await page.goto(`${base}/INBOX`);
    const text = await bodyText(page);
    check(text.includes('Holiday pictures') && text.includes('Greetings from the sea'), 'the subject and the text show inline');
    check(text.includes(hostile), 'a text holding markup shows as text');
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    const widths = await page.$$eval('img.imgStyle', (i) => i.map((x) => x.naturalWidth));
    check(widths.length === 2 && widths.every((w) => w === 96), `the pictures load inline (${widths})`);
    check(fs.existsSync(path.join(mailbox, '0000A001.HDR')) && fs.existsSync(path.join(mailbox, '0000A001.DEC')),
          'the first view built the summary and the part folder');
    await screenshot(page, 'inbox.png');

    // The attachment, even when asked for as HTML, runs no script.
    const link = await page.$eval('a[href*="page.html"]', (a) => a.href);
    const asHtml = link.replace(/MMSContentType=[^&]*/, 'MMSContentType=text%2Fhtml');
    const served = await page.goto(asHtml);
    check(served.status() === 200 && (await served.text()).includes('script ran') && (await page.title()) !== 'script ran',
          'an attachment served as HTML runs no script');
    check(page.alarms.length === 0, `no dialogs or script errors in the user's inbox (${page.alarms})`);

    await page.goto(`${base}/INBOX`);
    await page.click('input[name=DeleteMsg][value="0000A001.RFC"]');
    await submit(page, 'input[name=Delete]');
    check(['RFC', 'HDR', 'DEC'].every((e) => !fs.existsSync(path.join(mailbox, `0000A001.${e}`))),
          'deleting the message removes .RFC, .HDR and .DEC');
    await page.browserContext().close();

    // The administrator's inbox: SMS-IN and MMS-IN.
    fs.mkdirSync(path.join(data, 'SMS-IN'), { recursive: true });
    fs.writeFileSync(path.join(data, 'SMS-IN', '00000001.IN'), '[SMS-IN]\r\nSender=+447700900777\r\nData=inbound text\r\n');
    fs.mkdirSync(path.join(data, 'MMS-IN', '0000B001'), { recursive: true });
    fs.writeFileSync(path.join(data, 'MMS-IN', '0000B001', 'pic.png'), png);
    fs.writeFileSync(path.join(data, 'MMS-IN', '0000B001.HDR'),
                     'From: +447700900888\r\nSubject: Gateway MMS\r\nX-SarvoMMS-Content-Location: 0000B001/pic.png;image/png\r\n');
    await adminPage.goto(`${base}/ADMIN/INBOX`);
    const adminText = await bodyText(adminPage);
    check(adminText.includes('inbound text') && adminText.includes('Gateway MMS'), 'the administrator sees SMS-IN and MMS-IN');
    const adminWidths = await adminPage.$$eval('img.imgStyle', (i) => i.map((x) => x.naturalWidth));
    check(adminWidths.length === 1 && adminWidths[0] === 96, `the MMS-IN picture loads (${adminWidths})`);
  });

  check(adminPage.alarms.length === 0, `no dialogs or script errors (${adminPage.alarms})`);
} finally {
  await browser.close();
}

report('all browser checks passed');
