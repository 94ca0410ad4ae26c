# Script: writes SOURCE, the definition of the built-in root of trust, from the hexadecimal digits in HASH_FILE.

file(STRINGS ${HASH_FILE} digits)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${digits}")
file(WRITE ${SOURCE} "#include \"platform/security/root_of_trust.h\"

const kandrel::Sha256Digest kandrel::default_root_of_trust = {${bytes}};
")
