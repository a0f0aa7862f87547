// Sums the JUnit reports and checks of one test run into "N passed, N failed".
// Exits non-zero when anything failed or nothing ran.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0;
let failed = 0;
let skipped = 0;
const failures = [];

for (const file of readdirSync(dir)) {
  const path = join(dir, file);
  if (file.endsWith('.xml')) {
    const xml = readFileSync(path, 'utf8');
    let p = 0,
      f = 0,
      s = 0;
    // Each <testcase .../> or <testcase ...>...</testcase> counts once.
    for (const m of xml.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
      const body = m[2] ?? '';
      const status = /status="(\w+)"/.exec(m[0])?.[1];
      if (/<(failure|error)\b/.test(body) || status === 'fail' || status === 'failed') {
        f++;
        const name = /\bname="([^"]*)"/.exec(m[0])?.[1] ?? '?';
        const suite = /\bclassname="([^"]*)"/.exec(m[0])?.[1];
        failures.push(`${file}: ${suite ? `${suite} > ` : ''}${name}`);
      } else if (/<skipped\b/.test(body) || status === 'notrun' || status === 'disabled') s++;
      else p++;
    }
    console.log(`${file}: ${p} passed, ${f} failed, ${s} skipped`);
    passed += p;
    failed += f;
    skipped += s;
  } else if (file === 'checks.txt') {
    for (const line of readFileSync(path, 'utf8').split('\n')) {
      if (line.startsWith('pass ')) passed++;
      else if (line.startsWith('fail ')) {
        failed++;
        console.log(`check failed: ${line.slice(5)}`);
      }
    }
  }
}
for (const line of failures) console.log(`failed: ${line}`);
if (passed + failed === 0) failed = 1;
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed ? 1 : 0);
