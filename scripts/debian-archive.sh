# Sourced by the scripts that unpack packages of another Debian release
# (find-python.sh, make-sysroot.sh).
#
#   private_apt DIR SUITE...
#
# writes an apt configuration for the main component of each SUITE into DIR,
# on the archive the host already uses (never a hard-coded mirror), exports
# APT_CONFIG pointing at it and fetches the package lists. The host's own
# package lists and status stay untouched. The caller defines log and die.

# Prints "URI KEYRING" for the host's first main (non-security) archive entry.
host_archive() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -r $f ]] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
        {
            types = uri = key = ""; enabled = 1
            for (i = 1; i <= NF; i++) {
                split($i, kv, ":[ \t]*")
                k = tolower(kv[1]); v = substr($i, length(kv[1]) + 2); sub(/^[ \t]+/, "", v)
                if (k == "types") types = v
                else if (k == "uris") { split(v, u, /[ \t]+/); uri = u[1] }
                else if (k == "signed-by") key = v
                else if (k == "enabled" && tolower(v) == "no") enabled = 0
            }
            if (enabled && types ~ /(^|[ \t])deb([ \t]|$)/ && uri ~ /\/debian\/?$/ && uri !~ /security/) {
                print uri, key; exit
            }
        }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -r $f ]] || continue
        awk '$1 == "deb" {
            key = ""; i = 2
            if ($2 ~ /^\[/) {
                for (; i <= NF; i++) {
                    if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
                    if ($i ~ /\]$/) { i++; break }
                }
            }
            if ($i ~ /\/debian\/?$/ && $i !~ /security/) { print $i, key; exit }
        }' "$f"
    done
}

private_apt() {
    local dir=$1 archive keyring arch suite
    shift
    read -r archive keyring < <(host_archive | head -n1) || true
    [[ -n ${archive:-} ]] || die "no Debian archive found in the host's apt sources"
    if [[ -z ${keyring:-} || ! -r $keyring ]]; then
        keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    fi
    arch=$(dpkg --print-architecture)
    log "using $archive ($*, $arch), keys from $keyring"

    mkdir -p "$dir"/{lists/partial,cache,archives/partial,parts}
    for suite in "$@"; do
        printf 'deb [signed-by=%s] %s %s main\n' "$keyring" "$archive" "$suite"
    done >"$dir/sources.list"
    cat >"$dir/apt.conf" <<EOF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/parts";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$dir/parts";
Dir::State::Lists "$dir/lists";
Dir::State::status "/dev/null";
Dir::Cache "$dir/cache";
Dir::Cache::archives "$dir/archives";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
APT::Sandbox::User "root";
EOF
    export APT_CONFIG="$dir/apt.conf"
    apt-get update -qq >&2
}
