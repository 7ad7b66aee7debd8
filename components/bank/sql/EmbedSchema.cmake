# SPDX-License-Identifier: Apache-2.0
# Run at build time (cmake -P) to carry the schema's .sql files inside the binaries: writes
# OUTPUT, a C++ source with each file's bytes and the versions of schema/Versions.cmake, so the
# program never reads a schema file at run time. Refuses a manifest that skips a version, names
# a missing file, or leaves a .sql file out.
cmake_minimum_required(VERSION 3.20)

set(_versions 0)
set(_listed "")
function(tawqi_schema_version version)
  math(EXPR next "${_versions} + 1")
  if(NOT version EQUAL next)
    message(FATAL_ERROR "schema/Versions.cmake: version ${version} comes where ${next} should")
  endif()
  if(ARGC LESS 2)
    message(FATAL_ERROR "schema/Versions.cmake: version ${version} runs no file")
  endif()
  set(_versions ${version} PARENT_SCOPE)
  set(files "")
  foreach(file IN LISTS ARGN)
    if(NOT file MATCHES "^[a-z0-9-]+(\\.postgres|\\.sqlite)?\\.sql$")
      message(FATAL_ERROR "schema/Versions.cmake: \"${file}\" is not a name like NNN-what.sql, "
                          "NNN-what.postgres.sql or NNN-what.sqlite.sql")
    endif()
    if(NOT EXISTS "${SCHEMA_DIR}/${file}")
      message(FATAL_ERROR "schema/Versions.cmake: version ${version} names ${file}, which is "
                          "not in ${SCHEMA_DIR}")
    endif()
    list(APPEND files ${file})
    list(APPEND _listed ${file})
  endforeach()
  set(_files_${version} ${files} PARENT_SCOPE)
  set(_listed ${_listed} PARENT_SCOPE)
endfunction()

include("${SCHEMA_DIR}/Versions.cmake")

file(GLOB _present RELATIVE "${SCHEMA_DIR}" "${SCHEMA_DIR}/*.sql")
foreach(file IN LISTS _present)
  if(NOT file IN_LIST _listed)
    message(FATAL_ERROR "schema/${file} belongs to no version of schema/Versions.cmake")
  endif()
endforeach()

set(_arrays "")
set(_table "")
set(_done "")
foreach(version RANGE 1 ${_versions})
  foreach(file IN LISTS _files_${version})
    string(MAKE_C_IDENTIFIER "k_${file}" name)
    if(NOT file IN_LIST _done)
      list(APPEND _done ${file})
      file(READ "${SCHEMA_DIR}/${file}" hex HEX)
      # A version's files run one after another; the script shows them joined, so each ends
      # its last statement and its line.
      file(READ "${SCHEMA_DIR}/${file}" text)
      if(NOT text MATCHES ";[ \t]*\n$")
        message(FATAL_ERROR "schema/${file} must end with a statement's ';' and a newline")
      endif()
      # Sixteen bytes a line, each a char literal: no string literal grows past what the
      # standard promises to take.
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " hex "${hex}")
      string(REPEAT "'[^']*', " 16 line)
      string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
      string(REPLACE ", \n" ",\n" hex "${hex}")
      string(APPEND _arrays "// ${file}\nconstexpr char ${name}[] = {\n    ${hex}};\n")
    endif()
    if(file MATCHES "\\.postgres\\.sql$")
      set(part Postgres)
    elseif(file MATCHES "\\.sqlite\\.sql$")
      set(part Sqlite)
    else()
      set(part Both)
    endif()
    string(APPEND _table
           "    {${version}, SchemaPart::${part}, \"${file}\", {${name}, sizeof ${name}}},\n")
  endforeach()
endforeach()

set(_text "// Made by EmbedSchema.cmake from bank/sql/schema when the program is built: edit those files.
#include \"bank/sql/Detail.h\"

namespace tawqi::bank::sql::detail {

namespace {

${_arrays}
}  // namespace

const SchemaFile kSchemaFiles[] = {
${_table}};
const int kSchemaFileCount = static_cast<int>(sizeof kSchemaFiles / sizeof kSchemaFiles[0]);
const int kMigrationCount = ${_versions};

}  // namespace tawqi::bank::sql::detail
")

file(WRITE "${OUTPUT}" "${_text}")
