# Writes the table of legacy companion digests: the MD5 of the "pycom.lexon"
# this build installs, then two digests that no file has.
# Arguments: -DCOMPANION=<file> -DOUTPUT=<file.cpp>
file(MD5 "${COMPANION}" installed)
set(text "// Written by the build from ${COMPANION}.\n\n")
string(APPEND text "#include \"dictionary/legacy_companion_digests.h\"\n\n")
string(APPEND text "namespace Tesselink::Linux::DictionaryStorage {\n\n")
string(APPEND text "const std::array<std::string_view, 3>& legacy_companion_digests() {\n")
string(APPEND text "    static constexpr std::array<std::string_view, 3> kDigests = {\n")
string(APPEND text "        \"${installed}\",\n")
string(APPEND text "        \"00000000000000000000000000000000\",\n")
string(APPEND text "        \"ffffffffffffffffffffffffffffffff\",\n")
string(APPEND text "    };\n    return kDigests;\n}\n\n}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
