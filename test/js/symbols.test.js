'use strict';
// What the built files export to the dynamic linker: each addon only its two
// Node-API entry points (cmake/addon.map), the stand-in library only the
// library's C interface and its control interface for tests
// (standin/exports.map). Nothing of the core, the binding or the C++ runtime.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { buildDir } = require('./helpers');

// Demangled names of the defined dynamic symbols of `file`, sorted.
function exported(file) {
  const r = spawnSync('nm', ['-D', '--defined-only', '-C', path.join(buildDir, file)], {
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => line.replace(/^[0-9a-f]+ \S /, ''))
    .sort();
}

const entryPoints = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
const string =
  'std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&';
const libraryInterface = [
  'vlox_alloc',
  'vlox_config',
  'vlox_init',
  'vlox_join',
  'vlox_poll',
  'vlox_release',
  'vlox_set_callbacks',
  'vlox_subscribe_event',
  'vlox_uninit',
  'vlox_unsubscribe_event',
];
const controlInterface = [
  `vloxsim::inject(${string}, int, int)`,
  'vloxsim::calls()',
  `vloxsim::calls(${string})`,
  'vloxsim::clearCalls()',
  'vloxsim::reset()',
  'vloxsim::handleId(vlox_csdk const*)',
  'vloxsim::handleById(unsigned long)',
  'vloxsim::lastHandleId()',
  'vloxsim::lastHandleIdOfProcess()',
  'vloxsim::fire(vlox_csdk*, vloxsim::Event const&, vloxsim::Where)',
  'vloxsim::flood(vlox_csdk*, vloxsim::Kind, unsigned long, int, double)',
  'vloxsim::waitFloods()',
  'vloxsim::floodHandlerNanos()',
  'vloxsim::initialized()',
  'vloxsim::mediaHandler(vlox_csdk*, vloxsim::Kind)',
  'vloxsim::silenceForeignJoinNotice()',
  `vloxsim::reportFirst(${string}, vloxsim::Event const&, int, std::chrono::duration<long, std::ratio<1l, 1000l> >)`,
  'vloxsim::firstReports()',
];

const cases = [
  ['vlox.node', entryPoints],
  ['vlox_control.node', entryPoints],
  ['libvloxdk.so.0', [...libraryInterface, ...controlInterface]],
];

for (const [file, names] of cases) {
  test(`${file} exports only ${names === entryPoints ? 'its two entry points' : 'the C interface and the control interface'}`, () => {
    assert.deepEqual(exported(file), [...names].sort());
  });
}
