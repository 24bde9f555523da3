// A written message page of the MMS-by-SMS store as a phone user's browser shows it: each page
// given on the command line is served from a small loopback server that stands in for the
// viewer (a part link "<file>?PhoneNumber=<number>&Code=<code>&Ref=<file>" answers with
// <page stem>/<file> when the code is the page's own, the digits of its three folders), opened
// in headless Chromium and its screenshot saved beside it (<page>.png). One JSON line per page
// tells what a reader sees: the title, the texts of the from, subject and text paragraphs, the
// elements inside the text paragraph, each picture's URL and natural size, and every console
// error, page error and failed or refused request.
// Usage: node message_page.mjs <page.HTM>... (PEERS = tests/peers, CHROMIUM = the browser)
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launchBrowser } from './browser_lib.mjs';

const pages = process.argv.slice(2).map((p) => path.resolve(p));
const types = { '.htm': 'text/html', '.css': 'text/css', '.gif': 'image/gif', '.jpg': 'image/jpeg', '.png': 'image/png' };

// The request path is the file's absolute path; only files of the pages' folders are served.
function resolve(url) {
  const request = new URL(url, 'http://viewer');
  const wanted = decodeURIComponent(request.pathname);
  const folder = path.dirname(wanted);
  const page = pages.find((p) => path.dirname(p) === folder);
  if (!page) return null;
  const ref = request.searchParams.get('Ref');
  if (ref === null) return wanted;
  const code = folder.split(path.sep).slice(-3).join('');
  if (request.searchParams.get('Code') !== code || ref.includes('/') || ref !== path.basename(wanted)) return null;
  return path.join(page.replace(/\.HTM$/i, ''), ref);
}

const server = http.createServer((request, response) => {
  if (request.url === '/favicon.ico') {  // the browser's own ask, not the page's
    response.writeHead(204).end();
    return;
  }
  const file = resolve(request.url);
  if (file === null || !fs.existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(file).toLowerCase()] ?? 'application/octet-stream' });
  response.end(fs.readFileSync(file));
});
await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
const base = `http://127.0.0.1:${server.address().port}`;

const browser = await launchBrowser();
let status = 0;
try {
  for (const file of pages) {
    const page = await browser.newPage();
    page.setDefaultTimeout(15000);
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
    page.on('response', (r) => { if (r.status() >= 400) problems.push(`status ${r.status()}: ${r.url()}`); });
    await page.goto(base + encodeURI(file), { waitUntil: 'load' });
    const seen = await page.evaluate(() => {
      const text = (selector) => document.querySelector(selector)?.innerText.trim() ?? null;
      const body = document.querySelector('p.text');
      return {
        title: document.title,
        from: text('p.from'),
        subject: text('p.subject'),
        text: text('p.text'),
        markupInText: body ? Array.from(body.querySelectorAll('*'), (e) => e.tagName.toLowerCase()) : [],
        images: Array.from(document.images, (i) => ({
          src: i.getAttribute('src'), complete: i.complete, width: i.naturalWidth, height: i.naturalHeight,
        })),
      };
    });
    const shot = `${file}.png`;
    await page.screenshot({ path: shot, fullPage: true });
    console.log(JSON.stringify({ page: file, shot, ...seen, problems }));
    await page.close();
  }
} catch (error) {
  console.error(error.stack);
  status = 1;
} finally {
  await browser.close();
  server.close();
}
process.exit(status);
