#!/usr/bin/env node
// Checks the REST requests the program sent to GitHub against GitHub's official REST description
// (the npm package @octokit/openapi, about 400 MB: too heavy for every CI run, so this is run by
// hand). The requests come from a test run against the fake forge, which logs every request it
// receives when QV_FAKE_FORGE_LOG names a file:
//
//   rm -f /tmp/forge-requests.jsonl
//   (cd build/test && QV_FAKE_FORGE_LOG=/tmp/forge-requests.jsonl ctest -R 'vanto_tests|e2e_tests')
//   (mkdir -p /tmp/octokit && cd /tmp/octokit && npm install --no-save @octokit/openapi)
//   node scripts/check_github_rest.mjs /tmp/octokit/node_modules/@octokit/openapi \
//       /tmp/forge-requests.jsonl
//
// For every method and path the program sent (public API and Enterprise's /api/v3 alike; GraphQL
// and GitLab requests are left to their own checks), it finds the documented operation and
// checks the query parameters (documented, enum values, integers) and the JSON body (an object
// whose fields are documented request-body properties of the right type and enum, required ones
// present). Next-page links that GitHub itself hands out (/repositories/{id}/...) are followed as
// given and listed apart. A request it cannot place (to a host no fake forge served, to a GitHub
// host outside its REST and GraphQL paths) fails: it is no GitHub request the check has seen
// pass. Each logged request names the forge that served it; in a log without that, a path under
// /api/v4/ is taken as GitLab's. Prints one line per method and path with the fields seen, the
// problems found, and "N passed, N failed"; exits 1 when anything fails.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [packageDir, ...logs] = process.argv.slice(2);
if (!packageDir || logs.length === 0) {
  console.error('usage: check_github_rest.mjs <@octokit/openapi directory> <request log>...');
  process.exit(2);
}

const generated = join(packageDir, 'generated');
const read = (name) => JSON.parse(readFileSync(join(generated, name), 'utf8'));
// The public API's description, and the newest Enterprise Server's for /api/v3 on other hosts.
const newestEnterprise = readdirSync(generated)
  .filter((name) => /^ghes-[\d.]+\.deref\.json$/.test(name))
  .sort((a, b) => a.localeCompare(b, 'en', { numeric: true }))
  .pop();
const descriptionFiles = { public: 'api.github.com.deref.json', enterprise: newestEnterprise };
const descriptions = {
  public: read(descriptionFiles.public),
  enterprise: newestEnterprise ? read(newestEnterprise) : undefined,
};
const packageVersion = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8')).version;
const methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

// Path templates split into segments; "{name}" matches any one segment.
const templatesOf = new Map();
function templates(description) {
  if (!templatesOf.has(description)) {
    templatesOf.set(
      description,
      Object.keys(description.paths).map((template) => ({
        template,
        segments: template.split('/').slice(1),
      })),
    );
  }
  return templatesOf.get(description);
}

function findTemplate(description, path) {
  const segments = path.split('/').slice(1);
  const matches = templates(description).filter(
    (t) =>
      t.segments.length === segments.length &&
      t.segments.every((s, i) => (s.startsWith('{') && s.endsWith('}') ? segments[i] !== '' : s === segments[i])),
  );
  // A literal segment beats a parameter: /repos/{owner}/{repo}/issues/comments/{id} over
  // /repos/{owner}/{repo}/issues/{issue_number}/comments.
  const literals = (t) => t.segments.filter((s) => !s.startsWith('{')).length;
  matches.sort((a, b) => literals(b) - literals(a));
  return matches[0]?.template;
}

function typeProblems(value, schema, where) {
  if (!schema) return [];
  const problems = [];
  const types = schema.type ? [].concat(schema.type) : null;
  const actual =
    value === null ? 'null' : Array.isArray(value) ? 'array' : Number.isInteger(value) ? 'integer' : typeof value;
  const fits = (t) => t === actual || (t === 'number' && actual === 'integer');
  if (types && !types.some(fits) && !(schema.nullable && actual === 'null')) {
    problems.push(`${where} is ${actual}, documented as ${types.join(' or ')}`);
  }
  if (schema.enum && !schema.enum.includes(value)) {
    problems.push(`${where} is ${JSON.stringify(value)}, not one of ${JSON.stringify(schema.enum)}`);
  }
  if (schema.oneOf || schema.anyOf) {
    const options = schema.oneOf ?? schema.anyOf;
    if (options.every((option) => typeProblems(value, option, where).length > 0)) {
      problems.push(`${where} fits none of the documented forms`);
    }
  }
  return problems;
}

// Where a logged request belongs: 'gitlab' or 'graphql' (left to their own checks), the REST API
// it is checked against with the path below that API, or 'unplaced'.
function place(request) {
  const host = request.host.toLowerCase();
  const forge = 'forge' in request ? request.forge : request.path.startsWith('/api/v4/') ? 'gitlab' : 'github';
  if (forge === 'gitlab') return { kind: 'gitlab' };
  if (forge !== 'github') return { kind: 'unplaced', why: 'no fake forge served this host' };
  if (host === 'api.github.com') {
    if (request.path === '/graphql') return { kind: 'graphql' };
    return { kind: 'rest', description: descriptions.public, api: '', path: request.path };
  }
  if (request.path === '/api/graphql') return { kind: 'graphql' };
  if (request.path.startsWith('/api/v3/')) {
    const description = descriptions.enterprise ?? descriptions.public;
    return { kind: 'rest', description, api: 'Enterprise ', path: request.path.slice('/api/v3'.length) };
  }
  return { kind: 'unplaced', why: 'neither the REST API (/api/v3) nor GraphQL of a GitHub host' };
}

const left = { gitlab: 0, graphql: 0 };

function checkRequest(request) {
  const placed = place(request);
  if (placed.kind === 'gitlab' || placed.kind === 'graphql') {
    left[placed.kind] += 1;
    return null;
  }
  if (placed.kind === 'unplaced') {
    return {
      key: `${request.method} ${request.host}${request.path} (cannot be placed)`,
      problems: [placed.why],
      fields: [],
    };
  }
  const { description, api, path } = placed;
  const method = request.method.toLowerCase();
  if (path.startsWith('/repositories/')) {
    const link = path.replace(/\/\d+(?=\/|$)/g, '/{id}');
    return { key: `${api}${request.method} ${link} (a next-page link GitHub gave)`, problems: [], fields: [] };
  }
  const template = findTemplate(description, path);
  if (!template) return { key: `${api}${request.method} ${path}`, problems: ['no documented path'], fields: [] };
  const key = `${api}${request.method} ${template}`;
  const item = description.paths[template];
  const operation = methods.includes(method) ? item[method] : undefined;
  if (!operation) {
    const documented = methods.filter((m) => item[m]).map((m) => m.toUpperCase());
    return { key, problems: [`${request.method} is not documented (only ${documented.join(', ')})`], fields: [] };
  }
  const problems = [];
  const fields = [];
  const parameters = [...(item.parameters ?? []), ...(operation.parameters ?? [])];
  const query = new URLSearchParams(request.query);
  for (const [name, value] of query) {
    fields.push(`?${name}`);
    const parameter = parameters.find((p) => p.in === 'query' && p.name === name);
    if (!parameter) {
      problems.push(`query parameter ${name} is not documented`);
      continue;
    }
    const schema = parameter.schema ?? {};
    const typed = schema.type === 'integer' ? (/^-?\d+$/.test(value) ? Number(value) : value) : value;
    problems.push(...typeProblems(typed, schema, `query parameter ${name}`));
    if (schema.maximum !== undefined && Number(value) > schema.maximum) {
      problems.push(`query parameter ${name} is above its maximum ${schema.maximum}`);
    }
  }
  const content = operation.requestBody?.content?.['application/json'];
  if (request.body !== '') {
    let body;
    try {
      body = JSON.parse(request.body);
    } catch (error) {
      problems.push(`the body is not JSON: ${error.message}`);
    }
    if (body !== undefined) {
      if (!content) {
        problems.push('a body is sent where none is documented');
      } else if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        problems.push('the body is not a JSON object');
      } else {
        const schema = content.schema ?? {};
        const properties = schema.properties ?? {};
        for (const [name, value] of Object.entries(body)) {
          fields.push(name);
          if (!(name in properties)) {
            problems.push(`body field ${name} is not documented`);
            continue;
          }
          problems.push(...typeProblems(value, properties[name], `body field ${name}`));
        }
        for (const name of schema.required ?? []) {
          if (!(name in body)) problems.push(`required body field ${name} is missing`);
        }
      }
    }
  } else if (operation.requestBody?.required) {
    problems.push('the documented body is missing');
  }
  return { key, problems, fields };
}

const results = new Map();
let requests = 0;
for (const log of logs) {
  for (const line of readFileSync(log, 'utf8').split('\n')) {
    if (line.trim() === '') continue;
    const result = checkRequest(JSON.parse(line));
    if (!result) continue;
    requests += 1;
    const entry = results.get(result.key) ?? { count: 0, fields: new Set(), problems: new Set() };
    entry.count += 1;
    for (const field of result.fields) entry.fields.add(field);
    for (const problem of result.problems) entry.problems.add(problem);
    results.set(result.key, entry);
  }
}

let passed = 0;
let failed = 0;
console.log(`@octokit/openapi ${packageVersion}`);
for (const [name, file] of Object.entries(descriptionFiles)) {
  if (file) console.log(`${name} API: ${file}`);
}
console.log(`${requests} requests read from ${logs.join(', ')}`);
console.log(`left to their own checks: ${left.graphql} GraphQL, ${left.gitlab} GitLab requests`);
for (const [key, entry] of [...results].sort(([a], [b]) => a.localeCompare(b))) {
  const fields = entry.fields.size ? `: ${[...entry.fields].sort().join(', ')}` : '';
  if (entry.problems.size === 0) {
    passed += 1;
    console.log(`ok ${key} (${entry.count} requests)${fields}`);
  } else {
    failed += 1;
    console.log(`FAILED ${key} (${entry.count} requests)${fields}`);
    for (const problem of entry.problems) console.log(`  ${problem}`);
  }
}
if (requests === 0) {
  failed += 1;
  console.log('FAILED: the logs hold no GitHub REST request');
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
