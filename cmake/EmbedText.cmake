# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P EmbedText.cmake
# Writes engine::web_ui::WEB_UI_HTML holding the bytes of INPUT. The bytes go in as a character
# array, not a string literal, so no text in the page can end the literal early.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# Keep the generated lines short: a line break after every 16 bytes (CMake's regex has no {n}).
string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT} at build time; edit that file instead.\n"
  "#include \"engine/web_ui/web_ui.h\"\n\n"
  "namespace engine::web_ui {\n"
  "namespace {\n"
  "constexpr char PAGE_BYTES[] = {\n${bytes}\n'\\0'};\n"
  "}  // namespace\n"
  "const std::string_view WEB_UI_HTML(PAGE_BYTES, ${byte_count});\n"
  "}  // namespace engine::web_ui\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
