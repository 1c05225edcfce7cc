# The window module: the only code that touches GTK, WebKit, libsecret and
# libnotify. The executable loads it with dlopen in window mode only, so the
# two command-line modes start without those libraries.
pkg_check_modules(WINDOW_DEPS REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 libsecret-1 libnotify libbrotlidec)

file(GLOB HOLLIN_GTK_SOURCES CONFIGURE_DEPENDS src/gtk/*.cpp)
add_library(hollin_gtk MODULE ${HOLLIN_GTK_SOURCES})
set_target_properties(hollin_gtk PROPERTIES OUTPUT_NAME hollin-gtk PREFIX "lib"
  BUILD_RPATH "$ORIGIN")
target_link_libraries(hollin_gtk PRIVATE hollin_core PkgConfig::WINDOW_DEPS)
add_dependencies(hollin hollin_gtk)
