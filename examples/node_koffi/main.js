// A Node.js host: loads brovel.dll and kestum.dll by full path through
// Koffi, binds every export by its exact name, calls each on a few values
// and prints every result in decimal and as the bits of the double.
// It runs under Node.js for 32- or 64-bit Windows, on the DLLs of the same
// architecture; the same names bind in both.
//
// Usage: node main.js [directory of the DLLs]   (default: this script's own)
'use strict';

const path = require('node:path');
const { promisify } = require('node:util');
const koffi = require('koffi');

const dir = path.resolve(process.argv[2] ?? __dirname);
// docs:binding
const brovel = koffi.load(path.join(dir, 'brovel.dll'));
const kestum = koffi.load(path.join(dir, 'kestum.dll'));

// brovel's routines are cdecl, Koffi's default, and take every argument by
// address: a Float64Array passes the address of its first element.
const myfproc = brovel.func('void myfproc_(double *out, const double *in)');
const myffunc = brovel.func('double myffunc_(const double *x)');

// kestum's routines are stdcall, and the 32-bit DLL exports them under
// their decorated names only. Given '__stdcall' and a plain name such as
// 'FindMax', Koffi looks up '_FindMax@8', with the leading underscore of
// the C compilers' symbols, then 'FindMax', and the 32-bit DLL exports
// neither. So each is declared under its exact export name, in the classic
// form: a name with '@' does not fit Koffi's prototype strings. The 64-bit
// DLL exports the same names beside its plain ones, and x64 has one
// convention, which '__stdcall' names there too. '__stdcall' stays, as it
// is the routines' convention, though Koffi resets the stack pointer after
// each call and a wrong convention would not show.
const findMax = kestum.func('__stdcall', 'FindMax@8', 'double', ['int', 'const double *']);
const dllMain = kestum.func('__stdcall', 'DllMain@12', 'int', ['void *', 'unsigned long', 'void *']);
// docs:end

function bits(x) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x, true);
  return '0x' + view.getBigUint64(0, true).toString(16).toUpperCase().padStart(16, '0');
}

// String() writes -0 as '0'; the sign matters here.
function decimal(x) {
  return Object.is(x, -0) ? '-0' : String(x);
}

function show(what, x) {
  console.log(`${what.padEnd(44)}  ${decimal(x).padEnd(24)}  ${bits(x)}`);
}

console.log(`node ${process.version} ${process.arch}`);
console.log('brovel.dll');
const out = new Float64Array(1);
myfproc(out, Float64Array.of(1.5));
show('myfproc_(out, [1.5])', out[0]);
myfproc(out, Float64Array.of(1e307));
show('myfproc_(out, [1e307])', out[0]);
const v = Float64Array.of(1.5);
myfproc(v, v);                                   // in place: in is read first
show('myfproc_(v, v), v = [1.5]', v[0]);
for (const x of [1, -3, 1e200, Number.MAX_VALUE]) show(`myffunc_([${x}])`, myffunc(Float64Array.of(x)));

console.log('kestum.dll');
show('FindMax@8(3, [3, 7, 5])', findMax(3, Float64Array.of(3, 7, 5)));
show('FindMax@8(2, [NaN, 2])', findMax(2, Float64Array.of(NaN, 2)));
show('FindMax@8(2, [-0, +0])', findMax(2, Float64Array.of(-0, 0)));
show('FindMax@8(2, [-Infinity, -1e300])', findMax(2, Float64Array.of(-Infinity, -1e300)));
show('FindMax@8(0, null)', findMax(0, null));
for (const reason of [0, 1, 2, 3]) console.log(`${`DllMain@12(null, ${reason}, null)`.padEnd(44)}  ${dllMain(null, reason, null)}`);

// FindMax@8's rule, in JavaScript: a scan in index order that keeps an
// element only if it is strictly greater than the running maximum, which
// starts at -1e100.
function scan(values) {
  let max = -1e100;
  for (const x of values) if (x > max) max = x;
  return max;
}

// Calls on Koffi's worker threads, all in flight at once, on parts of one
// large array of random doubles: each result is printed beside the scan's.
async function concurrent() {
  const n = 1 << 20;
  const big = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const r = Math.random();
    big[i] = r < 0.001 ? NaN : r < 0.002 ? -Infinity : (2 * Math.random() - 1) * 2 ** (Math.floor(Math.random() * 64) - 32);
  }
  big[0] = 3e12;                                // the largest: only parts from 0 have it
  big[n - 1] = 2e12;                            // the largest of parts from 1 to the end
  big.fill(NaN, 4096, 4160);                    // nothing to keep: -1e100
  for (let i = 8192; i < 8256; i++) big[i] = i % 2 ? 0 : -0;   // ties of zeros: -0
  const parts = [[0, n], [1, n - 1], [1, n >> 1], [n >> 1, 3000], [4096, 64], [8192, 64], [17, 3], [5, 0]];
  const findMaxAsync = promisify(findMax.async);
  const results = await Promise.all(parts.map(([at, count]) => findMaxAsync(count, big.subarray(at, at + count))));
  parts.forEach(([at, count], i) => {
    show(`FindMax@8.async(${count}, big + ${at})`, results[i]);
    show('  the same scan in JavaScript', scan(big.subarray(at, at + count)));
  });
}

concurrent().then(() => console.log('done'));
