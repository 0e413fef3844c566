# Sourced by the certificate watch's Wine tests: throwaway certificates made by
# the openssl command line, which also says what their facts are.
#   make_cert DIR NAME SUBJECT [START END]   DIR/NAME.pem and DIR/NAME.key;
#       START/END (YYYYMMDDHHMMSSZ) give fixed dates, e.g. an expired certificate
#   cert_thumbprint PEM   40 upper-case hexadecimal digits
#   cert_subject PEM      the subject in RFC 2253 form
make_cert() {
  local dir=$1 name=$2 subject=$3 start=${4:-} end=${5:-}
  if [[ -z $start ]]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
      -subj "$subject" -keyout "$dir/$name.key" -out "$dir/$name.pem" 2>/dev/null
    return
  fi
  # Fixed dates need the ca command, with a database of its own.
  local ca=$dir/$name.ca
  mkdir -p "$ca"
  : >"$ca/index.txt"
  echo 01 >"$ca/serial"
  cat >"$ca/ca.cnf" <<CNF
[ca]
default_ca = d
[d]
database = $ca/index.txt
new_certs_dir = $ca
serial = $ca/serial
default_md = sha256
policy = p
unique_subject = no
preserve = yes
[p]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
CNF
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "$subject" \
    -keyout "$dir/$name.key" -out "$ca/req.csr" 2>/dev/null
  openssl ca -batch -notext -selfsign -config "$ca/ca.cnf" -keyfile "$dir/$name.key" \
    -in "$ca/req.csr" -out "$dir/$name.pem" -startdate "$start" -enddate "$end" >/dev/null 2>&1
}
cert_thumbprint() { openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/^.*=//; s/://g'; }
cert_subject() { openssl x509 -in "$1" -noout -subject -nameopt RFC2253 | sed 's/^subject=//'; }
