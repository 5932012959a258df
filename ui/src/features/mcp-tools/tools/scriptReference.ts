// The scripting reference the assistant reads (a tool and a resource serve it).

export const SCRIPT_API_REFERENCE = `# Brevane scripting API (current)

Brevane runs three kinds of scripts. Each is a plain, synchronous JavaScript body: no \`await\`, no imports.

- a collection/folder **global** script,
- a **pre-request** script,
- a **post-response** script.

Scripts written against the \`pm.\` object of the Postman collection format run unchanged: \`pm.\` is rewritten to \`brevane.\` before the script runs.

## Global script (collection/folder)

Runs first, when the request's collection or folder has one. Whatever it assigns onto \`global\` is passed into the pre-request and post-response scripts of the same request. In scope: \`global\` and \`console\` (\`log\`, \`warn\`, \`error\`, \`info\`; shown in the app's Console panel).

\`\`\`js
global.startedAt = Date.now();
console.log('collection script ran');
\`\`\`

## Pre-request script

Runs before the request is sent and may read and change it through \`brevane.request\` (also the bare \`request\`):

- \`url\`, \`method\`
- \`headers\`: a name → value record; reassigning the whole object works
- \`body\`: text or undefined

\`{{var}}\` substitution has already happened, so edits apply to the substituted values.

\`\`\`js
brevane.request.headers['X-Request-Id'] = String(Date.now());
\`\`\`

## Post-response script

Runs after the response arrives. It may read the request (read-only) and read and change \`brevane.response\` (also \`response\`):

- \`status\`, \`headers\`, \`body\`: mutable, and reflected in the response view
- \`responseTime\` (or \`elapsed_ms\`) and \`size\`: read-only
- \`response.to.have.status(code)\`
- \`response.to.have.header(name).that.include(substring)\`
- \`response.to.be.below(ms)\` and \`.above(ms)\` on the response time
- \`response.to.include(substring)\` on the raw body

Register named tests with \`brevane.test(name, fn)\`; they run after the script body. A thrown error or a failed assertion marks only that test failed, with its message, shown in the response's Test Results.

Assert with \`brevane.expect(value)\`:

- \`.to.be.below(n)\`, \`.to.be.above(n)\`
- \`.to.be.a(type)\` and \`.to.be.an(type)\` with the types "number", "string", "object", "array"
- \`.to.be.equal(other)\` (strict equality)
- \`.to.have.property(key)\`, which returns an expect on the property's value
- \`.to.have.status(code)\` for an object with a status field

\`\`\`js
brevane.test('status is 200', () => {
  response.to.have.status(200);
});
\`\`\`

\`\`\`js
brevane.test('body has an id', () => {
  const body = JSON.parse(response.body);
  brevane.expect(body).to.have.property('id').to.be.a('string');
});
\`\`\`

## Not yet available

- no \`brevane.environment.get/set/unset\`
- no \`brevane.collectionVariables.get/set\`
- no \`brevane.variables.get\`
- no \`brevane.sendRequest\`
- scripts are synchronous only

These are planned for a later phase.
`;
