#!/usr/bin/env node
// Validates the GraphQL documents the GitHub client sends against GitHub's published schema
// (@octokit/graphql-schema, with graphql-js), and checks that the enum values the client tells
// apart are values of the schema's enums. The documents come from a program built from the
// client's own sources (tests/programs/forge_graphql_documents.cpp), given as the argument.
//
// Usage: node validate_graphql.mjs <forge_graphql_documents program>
// Prints one line per check and "N passed, N failed"; exits 1 when anything fails.
import { execFileSync } from 'node:child_process';
import { buildClientSchema, GraphQLEnumType, parse, validate } from 'graphql';
import { schema as github } from '@octokit/graphql-schema';

const program = process.argv[2];
if (!program) {
  console.error('usage: validate_graphql.mjs <forge_graphql_documents program>');
  process.exit(2);
}
const dump = JSON.parse(execFileSync(program, { encoding: 'utf8' }));
// The introspection form, as the package's own validation reads it (its SDL form repeats a field).
const schema = buildClientSchema(github.json);

let passed = 0;
let failed = 0;
function report(name, errors) {
  if (errors.length === 0) {
    passed += 1;
    console.log(`ok: ${name}`);
  } else {
    failed += 1;
    console.log(`FAILED: ${name}`);
    for (const error of errors) console.log(`  ${error}`);
  }
}

if (!Array.isArray(dump.requests) || dump.requests.length === 0) {
  report('the program names its GraphQL requests', ['no request was given']);
}
for (const { name, body } of dump.requests ?? []) {
  const errors = [];
  const keys = body && typeof body === 'object' ? Object.keys(body) : [];
  if (typeof body?.query !== 'string' || keys.length !== 1) {
    errors.push(`the body is not {"query": <document>}: ${JSON.stringify(body)}`);
  } else {
    try {
      const document = parse(body.query);
      for (const error of validate(schema, document)) errors.push(error.message);
    } catch (error) {
      errors.push(`does not parse: ${error.message}`);
    }
  }
  report(`request "${name}"`, errors);
}

for (const [typeName, values] of Object.entries(dump.enums ?? {})) {
  const type = schema.getType(typeName);
  if (!(type instanceof GraphQLEnumType)) {
    report(`enum ${typeName}`, [`${typeName} is not an enum of the schema`]);
    continue;
  }
  const known = new Set(type.getValues().map((value) => value.name));
  report(
    `enum ${typeName}`,
    values.filter((value) => !known.has(value)).map((value) => `${value} is not a value of it`),
  );
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
