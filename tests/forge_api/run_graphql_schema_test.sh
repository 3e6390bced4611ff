#!/bin/sh
# The GraphQL schema test (CTest forge_api/graphql_schema): installs the pinned packages when
# needed, then validates the documents the given program prints. Fails, never skips, when
# something is missing or a document no longer validates.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/install.sh"
exec node "$here/validate_graphql.mjs" "$@"
