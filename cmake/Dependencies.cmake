# Every outside library the project uses is found here, once, and offered as an fw:: target.
# scripts/install-deps installs the Debian packages that provide them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CLI11 CONFIG QUIET)

# pkg-config rather than CMake configs for these (see DESIGN: their configs are unreliable here).
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)

# Static archives where Debian ships them: each shared library costs every start of every
# command its loading and symbol binding (most of `faultweave --version` was the dynamic loader),
# whether the command uses it or not. ICU's data goes in whole too: the executable's own reference
# to a shared libicudata would make the loader copy its 30 MB into memory at every start, where
# linked in it is mapped from the file and read only where used. Libraries without an archive
# (libzip, libxlsxwriter, simdjson) stay shared.
option(FW_STATIC_DEPS "Link the outside libraries that have static archives statically" ON)

# fw_dependency(<fw target> <shared target> <archive names...> [LINK <what the archive needs>...])
# fw::<name> is the shared library's target, or with FW_STATIC_DEPS the archive with the shared
# target's include directories and compile options and the libraries the archive needs.
function(fw_dependency name shared)
  cmake_parse_arguments(A "" "" "ARCHIVES;LINK" ${ARGN})
  set(archives "")
  if(FW_STATIC_DEPS)
    foreach(archive IN LISTS A_ARCHIVES)
      find_library(FW_ARCHIVE_${archive} NAMES lib${archive}.a NO_CACHE)
      if(NOT FW_ARCHIVE_${archive})
        set(archives "")
        break()
      endif()
      list(APPEND archives ${FW_ARCHIVE_${archive}})
    endforeach()
  endif()
  if(archives)
    add_library(fw_dep_${name} INTERFACE)
    target_include_directories(fw_dep_${name} SYSTEM INTERFACE
      $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(fw_dep_${name} INTERFACE $<TARGET_PROPERTY:${shared},INTERFACE_COMPILE_OPTIONS>)
    target_compile_definitions(fw_dep_${name} INTERFACE $<TARGET_PROPERTY:${shared},INTERFACE_COMPILE_DEFINITIONS>)
    target_link_libraries(fw_dep_${name} INTERFACE ${archives} ${A_LINK})
    add_library(fw::${name} ALIAS fw_dep_${name})
  else()
    add_library(fw::${name} ALIAS ${shared})
  endif()
endfunction()

find_package(ZLIB REQUIRED)

add_library(fw::json ALIAS nlohmann_json::nlohmann_json)
fw_dependency(sqlite SQLite::SQLite3 ARCHIVES sqlite3 LINK ZLIB::ZLIB m ${CMAKE_DL_LIBS} Threads::Threads)
add_library(fw_icu_shared INTERFACE)
target_link_libraries(fw_icu_shared INTERFACE ICU::uc ICU::i18n)
fw_dependency(icu fw_icu_shared ARCHIVES icui18n icuuc icudata LINK m ${CMAKE_DL_LIBS} Threads::Threads)
add_library(fw::xlsxwriter ALIAS PkgConfig::XLSXWRITER)
add_library(fw::httplib ALIAS PkgConfig::HTTPLIB)
fw_dependency(re2 PkgConfig::RE2 ARCHIVES re2 LINK Threads::Threads)
add_library(fw::zip ALIAS PkgConfig::LIBZIP)
fw_dependency(pugixml PkgConfig::PUGIXML ARCHIVES pugixml)
fw_dependency(yaml PkgConfig::YAMLCPP ARCHIVES yaml-cpp)
add_library(fw::simdjson ALIAS PkgConfig::SIMDJSON)
fw_dependency(nettle PkgConfig::NETTLE ARCHIVES nettle)
add_library(fw_cli11 INTERFACE)
if(TARGET CLI11::CLI11)
  target_link_libraries(fw_cli11 INTERFACE CLI11::CLI11)
else()
  find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
  target_include_directories(fw_cli11 INTERFACE ${CLI11_INCLUDE_DIR})
endif()
add_library(fw::cli11 ALIAS fw_cli11)

# Optional: the desktop launcher needs GTK 3 and WebKitGTK 4.1.
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK IMPORTED_TARGET webkit2gtk-4.1)
