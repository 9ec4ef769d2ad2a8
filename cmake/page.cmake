# The page: built by Vite from ui/ into the build folder, then embedded into
# the executable by embed-assets.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)

set(KELVRA_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(KELVRA_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE KELVRA_UI_SOURCES CONFIGURE_DEPENDS
  ${KELVRA_UI_DIR}/src/* ${KELVRA_UI_DIR}/public/*)
list(APPEND KELVRA_UI_SOURCES ${KELVRA_UI_DIR}/index.html ${KELVRA_UI_DIR}/package.json
  ${KELVRA_UI_DIR}/vite.config.ts ${KELVRA_UI_DIR}/tsconfig.json)

# The page's tools are run from ui/node_modules by path: a name handed to
# npx could fetch an unrelated package of that name instead. (A message that
# starts with a space is printed as one line, unwrapped.)
set(KELVRA_PAGE_SETUP "run scripts/install-deps.sh (or: cd ui && npm ci)")
find_program(KELVRA_NODE node)
if(NOT KELVRA_NODE)
  message(FATAL_ERROR " The page needs Node.js 20 or newer and none is on PATH: ${KELVRA_PAGE_SETUP}")
endif()
execute_process(COMMAND ${KELVRA_NODE} -p "process.versions.node"
  OUTPUT_VARIABLE KELVRA_NODE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE KELVRA_NODE_RC)
if(NOT KELVRA_NODE_RC EQUAL 0 OR KELVRA_NODE_VERSION VERSION_LESS 20)
  message(FATAL_ERROR " The page needs Node.js 20 or newer, ${KELVRA_NODE} is ${KELVRA_NODE_VERSION}: ${KELVRA_PAGE_SETUP}")
endif()
set(KELVRA_TSC ${KELVRA_UI_DIR}/node_modules/typescript/bin/tsc)
set(KELVRA_VITE ${KELVRA_UI_DIR}/node_modules/vite/bin/vite.js)
foreach(tool ${KELVRA_TSC} ${KELVRA_VITE})
  if(NOT EXISTS ${tool})
    message(FATAL_ERROR " The page's packages are not installed in ui/node_modules: ${KELVRA_PAGE_SETUP}")
  endif()
endforeach()

add_custom_command(
  OUTPUT ${KELVRA_UI_DIST}/index.html
  COMMAND ${KELVRA_NODE} ${KELVRA_TSC} --noEmit -p ${KELVRA_UI_DIR}/tsconfig.json
  COMMAND ${KELVRA_NODE} ${KELVRA_VITE} build --outDir ${KELVRA_UI_DIST} --emptyOutDir
  WORKING_DIRECTORY ${KELVRA_UI_DIR}
  DEPENDS ${KELVRA_UI_SOURCES}
  COMMENT "Building the page with Vite"
  VERBATIM)

add_executable(embed-assets tools/embed-assets/main.cpp)
target_include_directories(embed-assets PRIVATE src)
target_link_libraries(embed-assets PRIVATE PkgConfig::BROTLI)

set(KELVRA_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
add_custom_command(
  OUTPUT ${KELVRA_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed-assets ${KELVRA_UI_DIST} ${KELVRA_ASSETS_CPP}
  DEPENDS embed-assets ${KELVRA_UI_DIST}/index.html
  COMMENT "Embedding the page"
  VERBATIM)

file(GLOB KELVRA_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/gtk/*.cpp)
add_executable(kelvra-helper src/main.cpp ${KELVRA_SHELL_SOURCES} ${KELVRA_ASSETS_CPP})
target_compile_options(kelvra-helper PRIVATE ${KELVRA_WARNINGS})
set_source_files_properties(${KELVRA_ASSETS_CPP} PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(kelvra-helper PRIVATE kelvra_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::GIO_UNIX
  PkgConfig::BROTLI)
