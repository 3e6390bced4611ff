#!/bin/sh
# Runs a command inside a private network and mount namespace made for forge tests:
#   - only loopback exists, and it is up;
#   - /etc/hosts maps the forge hosts (api.github.com, github.com, gitlab.com and the Enterprise and
#     self-hosted test hosts) to 127.0.0.1;
#   - a CA made for this run replaces the system CA bundle, and a server certificate for those
#     hosts signed by it is left in $QV_FAKE_FORGE_DIR (server.pem, server.key) for the fake forge,
#     which listens on 127.0.0.1:443.
# The product code then uses its real host names, real TLS and real URLs.
# As root the namespaces are made directly; otherwise inside a user namespace (unshare -r).
set -eu

hosts="api.github.com github.com gitlab.com github.example.test gitlab.example.test"
# Resolves to the fake but is not in its certificate: a client must refuse it.
untrusted_host="untrusted.example.test"

if [ "${QV_FORGE_NETNS_STAGE:-}" = inner ]; then
  unset QV_FORGE_NETNS_STAGE
  ip=$(command -v ip || echo /usr/sbin/ip)
  "$ip" link set lo up
  mount --bind "$QV_FAKE_FORGE_DIR/hosts" /etc/hosts
  mount --bind "$QV_FAKE_FORGE_DIR/ca.pem" /etc/ssl/certs/ca-certificates.crt
  exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/qv-forge.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM

{
  echo "127.0.0.1 localhost"
  for h in $hosts $untrusted_host; do echo "127.0.0.1 $h"; done
} >"$dir/hosts"

san=""
for h in $hosts; do san="${san:+$san,}DNS:$h"; done

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=qv-vanto test CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=fake forge" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
  >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null

userns=""
if [ "$(id -u)" != 0 ]; then userns="-r"; fi

status=0
QV_FORGE_NETNS_STAGE=inner QV_FAKE_FORGE_DIR="$dir" \
  unshare $userns -n --mount "$0" "$@" || status=$?
exit $status
