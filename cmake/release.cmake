# The release of Velk Setup's tools (VELK_RELEASE, the release preset):
# velkpack, the i686 installer stub and velkpack.exe (made alongside by
# velk_windows_part), the manual page, laid out by `cmake --install` and
# packed by CPack into
#   velk-setup-tools-VERSION-Linux-x86_64.tar.gz   bin/velkpack,
#       share/velk-setup/velk-setup-stub.exe, share/man/man1/velkpack.1,
#       share/doc/velk-setup-tools/README.md (the `cmake --install` layout)
#   velk-setup-tools_VERSION_amd64.deb             the same under /usr, the
#       manual page compressed, with Debian's copyright and changelog
#   velk-setup-tools-VERSION-win64.zip             velkpack.exe,
#       velk-setup-stub.exe and README.md side by side
# scripts/release.sh builds all three from a clean tree, reproducibly.
#
# The install components: Tools (velkpack, the stub, the README) and Manual
# (velkpack.1) make the `cmake --install` layout and the tar.gz;
# DebianManual and DebianDoc are the Debian package's own; Windows is the
# zip's.
if(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "VELK_RELEASE is a host build (the release preset)")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/windows_part.cmake)
velk_windows_part(release_stub mingw32 velk_setup_stub velk-setup-stub.exe)
velk_windows_part(release_velkpack_exe mingw64 velkpack velkpack.exe)
set(release_stub ${CMAKE_BINARY_DIR}/release_stub/velk-setup-stub.exe)
set(release_exe ${CMAKE_BINARY_DIR}/release_velkpack_exe/velkpack.exe)
set(manual ${CMAKE_SOURCE_DIR}/docs/velkpack.1)

# Debian's own files: the manual page and the changelog compressed as its
# policy wants (gzip -9n: no name, no time stamp), and the copyright.
set(VELK_MAINTAINER "Velk Setup release engineering <release@velk-setup.org>")
string(TIMESTAMP VELK_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/docs/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/debian/velkpack.1.gz ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND sh -c "gzip -9n <\"$1\" >\"$2\" && gzip -9n <\"$3\" >\"$4\"" sh
          ${manual} ${CMAKE_BINARY_DIR}/debian/velkpack.1.gz
          ${CMAKE_BINARY_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${manual} ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the manual page and the changelog for the Debian package"
  VERBATIM)
add_custom_target(release_debian_files ALL
  DEPENDS ${CMAKE_BINARY_DIR}/debian/velkpack.1.gz ${CMAKE_BINARY_DIR}/debian/changelog.gz)

install(TARGETS velkpack RUNTIME DESTINATION bin COMPONENT Tools)
install(FILES ${release_stub} DESTINATION share/velk-setup COMPONENT Tools)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/velk-setup-tools COMPONENT Tools)
install(FILES ${manual} DESTINATION share/man/man1 COMPONENT Manual)
install(FILES ${CMAKE_BINARY_DIR}/debian/velkpack.1.gz DESTINATION share/man/man1
        COMPONENT DebianManual EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/docs/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION share/doc/velk-setup-tools COMPONENT DebianDoc EXCLUDE_FROM_ALL)
install(PROGRAMS ${release_exe} DESTINATION . COMPONENT Windows EXCLUDE_FROM_ALL)
install(FILES ${release_stub} ${CMAKE_SOURCE_DIR}/README.md DESTINATION . COMPONENT Windows EXCLUDE_FROM_ALL)

# velkpack as Debian builds its programs: hardened, and without symbols.
foreach(target velkpack velk_tools velk_payload)
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
endforeach()
target_link_options(velkpack PRIVATE -s -Wl,-z,relro,-z,now)

set(CPACK_PACKAGE_NAME velk-setup-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velk Setup")
set(CPACK_PACKAGE_CONTACT "${VELK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image builder of the Velk chat client's Windows installer")
set(CPACK_PACKAGE_DESCRIPTION [[velkpack turns a folder of the ten files of a Velk release into
velk-setup.exe, the client's self-extracting Windows installer: it
compresses the files, places them and a licence text into the installer
stub shipped with it, proves the result and, with a certificate, signs
it with osslsigncode.]])
set(CPACK_GENERATOR "TGZ;DEB;ZIP")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES OFF)
# lintian accepts the Debian package without an error or a warning
# (tests/check_packages.sh runs it); none is kept.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS osslsigncode)
# What each package holds, and its file name, by generator.
configure_file(${CMAKE_CURRENT_LIST_DIR}/release_packages.cmake.in ${CMAKE_BINARY_DIR}/release_packages.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/release_packages.cmake)
include(CPack)
