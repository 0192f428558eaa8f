# Turns the VADER data files into a C++ source with one byte array per file,
# so the program carries its lexicons and needs no data folder at run time.
# Usage: cmake -DDATA_DIR=<dir> -DFILES=<a,b,...> -DOUTPUT=<file.cc> -P embed_vader_data.cmake

string(REPLACE "," ";" FILES "${FILES}")

set(body "// Generated from ${DATA_DIR} by embed_vader_data.cmake. Do not edit.\n")
string(APPEND body "#include \"sentiment/vader_data.h\"\n\n")
string(APPEND body "namespace threadmere {\nnamespace {\n\n")
set(index 0)
set(entries "")
foreach(file_name IN LISTS FILES)
  file(READ "${DATA_DIR}/${file_name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  # Sixteen bytes a line; CMake regexes have no {n} repetition.
  string(REPEAT "[0-9a-f]" 32 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n  " bytes "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  # A trailing NUL lets an empty file still be an array.
  string(APPEND body "const char FILE_${index}[] = {\n  ${bytes}'\\0'};\n\n")
  string(APPEND entries "    {\"${file_name}\", {FILE_${index}, ${byte_count}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "struct EmbeddedFile {\n  const char* name;\n  std::string_view content;\n};\n\n")
string(APPEND body "const EmbeddedFile FILES[] = {\n${entries}};\n\n}  // namespace\n\n")
string(APPEND body "std::string_view vader_data_file(std::string_view file_name) {\n")
string(APPEND body "  for (const EmbeddedFile& file : FILES) {\n")
string(APPEND body "    if (file.name == file_name) return file.content;\n  }\n  return {};\n}\n\n")
string(APPEND body "}  // namespace threadmere\n")

# Rewriting an unchanged file would recompile it on every data-less rebuild.
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
