'use strict';
// The type declarations: the type tests and the examples compile against them,
// and they declare exactly the exports, values and methods the module has.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..');
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
const noTypescript =
  !fs.existsSync(tsc) && 'typescript is not installed (it is a devDependency: run npm install)';
// The compiler runs once, in the plain run: the declarations do not depend on the build.
// The package entries load build/Release, which is not the build under test there.
const plainRunOnly = process.env.VLOX_UNDER_ASAN ? 'the plain run does this' : false;
const compilerSkip = noTypescript || plainRunOnly;

function compile(project) {
  const r = spawnSync(process.execPath, [tsc, '-p', project, '--pretty', 'false'], {
    cwd: root,
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, `tsc -p ${project} failed:\n${r.stdout}${r.stderr}`);
}

function scripts(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return scripts(full);
    return /\.[cm]?js$/.test(entry.name) ? [full] : [];
  });
}

test('the type tests compile, CommonJS and ESM', { skip: compilerSkip }, () => {
  compile('test/types');
});

test(
  'the examples type-check against the declarations',
  {
    skip:
      compilerSkip ||
      (scripts(path.join(root, 'examples')).length === 0 && 'there are no examples'),
  },
  () => {
    compile('test/types/tsconfig.examples.json');
  },
);

// Reads index.d.ts with the compiler: the exported values in declaration order,
// each constant's literal, each enumeration's members, and the class's methods.
function declared() {
  const ts = require(path.join(root, 'node_modules', 'typescript'));
  const file = path.join(root, 'index.d.ts');
  const program = ts.createProgram([file], {
    module: ts.ModuleKind.Node16,
    moduleResolution: ts.ModuleResolutionKind.Node16,
    noEmit: true,
  });
  const checker = program.getTypeChecker();
  const literal = (type) => {
    assert.ok(type.isNumberLiteral(), `not a number literal: ${checker.typeToString(type)}`);
    return type.value;
  };
  const names = (type) => checker.getPropertiesOfType(type).map((p) => p.name);
  const values = {};
  let statics;
  let methods;
  const moduleSymbol = checker.getSymbolAtLocation(program.getSourceFile(file));
  for (const symbol of checker.getExportsOfModule(moduleSymbol)) {
    if (!(symbol.flags & ts.SymbolFlags.Value)) continue;
    const type = checker.getTypeOfSymbol(symbol);
    if (symbol.flags & ts.SymbolFlags.Class) {
      values[symbol.name] = 'class';
      statics = names(type).filter((n) => n !== 'prototype');
      methods = names(checker.getDeclaredTypeOfSymbol(symbol));
    } else if (type.isNumberLiteral()) {
      values[symbol.name] = type.value;
    } else {
      values[symbol.name] = Object.fromEntries(
        checker.getPropertiesOfType(type).map((p) => [p.name, literal(checker.getTypeOfSymbol(p))]),
      );
    }
  }
  return { values, statics, methods };
}

test('the declarations describe exactly what the module exports', { skip: noTypescript }, () => {
  const { vlox } = require('./helpers');
  const { values, statics, methods } = declared();
  const actual = Object.fromEntries(
    Object.entries(vlox).map(([name, value]) => [
      name,
      typeof value === 'function' ? 'class' : value,
    ]),
  );
  assert.deepEqual(Object.keys(values), Object.keys(actual));
  assert.deepEqual(values, actual);
  for (const [name, value] of Object.entries(actual)) {
    if (typeof value === 'object')
      assert.deepEqual(Object.keys(values[name]), Object.keys(value), name);
  }
  const own = (object, skip) =>
    Object.getOwnPropertyNames(object).filter(
      (n) => !skip.includes(n) && typeof object[n] === 'function',
    );
  assert.deepEqual(statics, own(vlox.Client, []));
  assert.deepEqual(methods, own(vlox.Client.prototype, ['constructor']));
});

test(
  'the ESM entry has the named exports that its declarations re-export',
  { skip: plainRunOnly },
  async () => {
    const esm = await import(pathToFileURL(path.join(root, 'index.mjs')).href);
    assert.deepEqual(
      Object.keys(esm)
        .filter((n) => n !== 'default')
        .sort(),
      Object.keys(esm.default).sort(),
    );
  },
);
