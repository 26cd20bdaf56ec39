# Prefix set-up for tests/contract/http_test.cpp: a local HTTPS server on 127.0.0.1:443 with a
# certificate of a test CA that only this prefix trusts (host name "localhost"), and the same
# server answering any other name with a certificate of an untrusted CA. Made fresh per run,
# bounded in time, stopped by its PID when the contract run ends (contract_cleanup_http).
http_dir="$WINEPREFIX-http"  # beside the prefix: each run (wine64, the i686 modes) has its own
rm -rf "$http_dir"
mkdir -p "$http_dir" "$http_dir/catalog" "$http_dir/docroot"  # filled by the areas that serve files
_http_pid=""

contract_cleanup_http() {
  if [ -n "$_http_pid" ]; then
    kill "$_http_pid" 2>/dev/null || true
    wait "$_http_pid" 2>/dev/null || true
    _http_pid=""
  fi
}

_http_make_ca() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Mendaro $1 CA" \
    -keyout "$http_dir/$1-ca.key" -out "$http_dir/$1-ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    >/dev/null 2>&1
}
_http_make_cert() {  # ca name, dns name, out name
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$http_dir/$3.key" \
    -out "$http_dir/$3.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$2" \
    >"$http_dir/$3.ext"
  openssl x509 -req -in "$http_dir/$3.csr" -CA "$http_dir/$1-ca.pem" -CAkey "$http_dir/$1-ca.key" \
    -CAcreateserial -days 2 -extfile "$http_dir/$3.ext" -out "$http_dir/$3.pem" >/dev/null 2>&1
}

# A second name of this machine for the untrusted certificate: the host name, when it
# resolves to the loopback address the server listens on.
untrusted_host=$(hostname)
if [ "$(getent ahostsv4 "$untrusted_host" 2>/dev/null | awk 'NR==1{print $1}')" != "127.0.0.1" ]; then
  untrusted_host=""
fi

_http_make_ca test
_http_make_ca untrusted
_http_make_cert test localhost trusted
_http_make_cert untrusted "${untrusted_host:-untrusted.invalid}" untrusted
openssl x509 -in "$http_dir/test-ca.pem" -outform der -out "$http_dir/test-ca.der"
wine_run "$WINEPREFIX/drive_c/windows/system32/trustroot.exe" "$(winepath_w "$http_dir/test-ca.der")" \
  || { echo "http.sh: the test CA could not be trusted in the prefix" >&2; return 1; }

timeout 900 python3 "$root/tests/contract/wine/http_server.py" \
  --cert "$http_dir/trusted.pem" --key "$http_dir/trusted.key" \
  --untrusted-cert "$http_dir/untrusted.pem" --untrusted-key "$http_dir/untrusted.key" \
  --ready "$http_dir/ready" --hang 30 --catalog "$http_dir/catalog" --docroot "$http_dir/docroot" \
  --tls-log "$http_dir/tls.log" \
  --ping 8441:success --ping 8442:long --ping 8443:error500 --ping 8444:silent \
  --ping 8445:gbk --ping 8446:big --ping 8447:slow 9>&- &
_http_pid=$!
for _i in $(seq 1 1300); do
  [ -f "$http_dir/ready" ] && break
  kill -0 "$_http_pid" 2>/dev/null || break
  sleep 0.1
done
[ -f "$http_dir/ready" ] || { echo "http.sh: the test HTTPS server did not start" >&2; contract_cleanup_http; return 1; }
# The test reads the untrusted host's name from the environment (empty: that case is skipped).
export MENDARO_UNTRUSTED_HOST="$untrusted_host"
