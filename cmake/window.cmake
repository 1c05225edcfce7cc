# The window module: the only code that touches GTK, WebKit, libsecret and
# libnotify. The executable loads it with dlopen in window mode only, so the
# two command-line modes start without those libraries.
pkg_check_modules(WINDOW_DEPS REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 libsecret-1 libnotify)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(BROTLI_EXECUTABLE brotli REQUIRED)

# ---- the page's files, brotli-compressed at build time ----

# The Markdown library comes from the npm registry (ui/package-lock.json)
# and is never committed; scripts/install-deps installs it. A bare configure
# installs it too, so a fresh checkout builds without extra steps.
set(HOLLIN_MARKED_VERSION 15.0.12)
set(HOLLIN_MARKED_JS "${CMAKE_SOURCE_DIR}/ui/node_modules/marked/lib/marked.umd.js")
if(NOT EXISTS "${HOLLIN_MARKED_JS}")
  find_program(NPM_EXECUTABLE npm)
  if(NOT NPM_EXECUTABLE)
    message(FATAL_ERROR "ui/node_modules is missing and npm is not installed: run scripts/install-deps")
  endif()
  message(STATUS "Installing the page's npm packages (npm ci in ui/)")
  execute_process(COMMAND "${NPM_EXECUTABLE}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/ui" RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0 OR NOT EXISTS "${HOLLIN_MARKED_JS}")
    message(FATAL_ERROR "npm ci in ui/ failed: run scripts/install-deps")
  endif()
endif()
file(READ "${CMAKE_SOURCE_DIR}/ui/node_modules/marked/package.json" marked_package)
string(JSON marked_version GET "${marked_package}" version)
if(NOT marked_version STREQUAL HOLLIN_MARKED_VERSION)
  message(FATAL_ERROR "ui/node_modules holds marked ${marked_version}, expected "
    "${HOLLIN_MARKED_VERSION}: run scripts/install-deps")
endif()

set(page_dir "${CMAKE_BINARY_DIR}/page")
set(page_files
  "/core.js=${CMAKE_SOURCE_DIR}/ui/core.js"
  "/markdown.js=${CMAKE_SOURCE_DIR}/ui/markdown.js"
  "/lists.js=${CMAKE_SOURCE_DIR}/ui/lists.js"
  "/sheets.js=${CMAKE_SOURCE_DIR}/ui/sheets.js"
  "/task.js=${CMAKE_SOURCE_DIR}/ui/task.js"
  "/editor.js=${CMAKE_SOURCE_DIR}/ui/editor.js"
  "/projects.js=${CMAKE_SOURCE_DIR}/ui/projects.js"
  "/settings.js=${CMAKE_SOURCE_DIR}/ui/settings.js"
  "/keys.js=${CMAKE_SOURCE_DIR}/ui/keys.js"
  "/update.js=${CMAKE_SOURCE_DIR}/ui/update.js"
  "/events.js=${CMAKE_SOURCE_DIR}/ui/events.js"
  "/main.js=${CMAKE_SOURCE_DIR}/ui/main.js"
  "/style.css=${CMAKE_SOURCE_DIR}/ui/style.css"
  "/i18n.js=${CMAKE_SOURCE_DIR}/ui/i18n.js"
  "/vendor/marked.js=${HOLLIN_MARKED_JS}"
  "/logo.png=${CMAKE_SOURCE_DIR}/ui/logo.png"
  "/index.html=${CMAKE_SOURCE_DIR}/ui/index.html")
set(embed_pairs "")
set(compressed "")
foreach(pair IN LISTS page_files)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} key)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${pair}" ${start} -1 source)
  set(out "${page_dir}${key}.br")
  get_filename_component(out_dir "${out}" DIRECTORY)
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND "${BROTLI_EXECUTABLE}" --best --force --output=${out} ${source}
    DEPENDS "${source}"
    COMMENT "Compressing ${key}"
    VERBATIM)
  list(APPEND compressed "${out}")
  list(APPEND embed_pairs "${key}=${out}")
endforeach()
list(JOIN embed_pairs "," embed_arg)
set(page_source "${CMAKE_BINARY_DIR}/generated/page_files.cpp")
add_custom_command(OUTPUT "${page_source}"
  COMMAND ${CMAKE_COMMAND} -DOUT=${page_source} -DFILES=${embed_arg}
    -P "${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake"
  DEPENDS ${compressed} "${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake"
  COMMENT "Embedding the page's files"
  VERBATIM)

# The parts of the module that need no toolkit: the page's files and their
# lookup. A static library of its own, so unit tests can link it without GTK.
add_library(hollin_gtk_page STATIC src/gtk/assets.cpp src/gtk/context.cpp src/gtk/page_api.cpp
  "${page_source}")
target_link_libraries(hollin_gtk_page PUBLIC hollin_core PkgConfig::BROTLIDEC)

file(GLOB HOLLIN_GTK_SOURCES CONFIGURE_DEPENDS src/gtk/*.cpp)
list(REMOVE_ITEM HOLLIN_GTK_SOURCES "${CMAKE_SOURCE_DIR}/src/gtk/assets.cpp"
  "${CMAKE_SOURCE_DIR}/src/gtk/context.cpp"
  "${CMAKE_SOURCE_DIR}/src/gtk/page_api.cpp")
add_library(hollin_gtk MODULE ${HOLLIN_GTK_SOURCES})
set_target_properties(hollin_gtk PROPERTIES OUTPUT_NAME hollin-gtk PREFIX "lib"
  BUILD_RPATH "$ORIGIN")
target_link_libraries(hollin_gtk PRIVATE hollin_gtk_page hollin_core PkgConfig::WINDOW_DEPS)

# The page reads <site>/apps/Hollin/latest.json to learn of newer versions.
set(HOLLIN_UPDATE_SITE "https://hollin.app" CACHE STRING
  "Origin (scheme and host, no path) of the site that publishes Hollin's update document")
if(NOT HOLLIN_UPDATE_SITE MATCHES "^https?://[A-Za-z0-9.:_-]+$")
  message(FATAL_ERROR "HOLLIN_UPDATE_SITE must be an origin such as https://example.org, "
    "not \"${HOLLIN_UPDATE_SITE}\"")
endif()
target_compile_definitions(hollin_gtk PRIVATE HOLLIN_UPDATE_SITE="${HOLLIN_UPDATE_SITE}")
add_dependencies(hollin hollin_gtk)
