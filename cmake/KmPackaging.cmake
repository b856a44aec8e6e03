# The Debian packages, made by `cpack -G DEB` in a Release build:
#   korvane-manager        (component manager): the window program and the
#                          command line korvane-manager-cli, the launcher
#                          entry, icons, AppStream data and documents;
#   korvane-manager-tools  (component tools): qxp3, the reference download
#                          service and the demo catalogue.
# Every install rule of the project is in this file. A further program joins a
# package with its name in one of the install(TARGETS) lines below and its
# manual page in that package's list of them.
if(NOT TARGET korvane-manager)
  return() # the packages need the window program (KM_BUILD_APP)
endif()

include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

string(REGEX REPLACE "^www\\." "" _km_maker_domain "${KM_MAKER_WEB}")
set(KM_PACKAGE_MAINTAINER "${KM_MAKER_NAME} <packages@${_km_maker_domain}>"
    CACHE STRING "Maintainer field of the Debian packages: name <address>")
# The day this program version was released: changelog and AppStream release.
set(KM_RELEASE_DATE "2026-12-14")
string(SUBSTRING "${KM_RELEASE_DATE}" 0 4 KM_RELEASE_YEAR)
execute_process(COMMAND date -u -R -d "${KM_RELEASE_DATE} 12:00 UTC" OUTPUT_VARIABLE KM_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The package of each component.
set(CPACK_DEBIAN_MANAGER_PACKAGE_NAME korvane-manager)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME korvane-manager-tools)

set(_km_desktop ${PROJECT_SOURCE_DIR}/app/desktop)
set(_km_out ${CMAKE_BINARY_DIR}/package-files)
set(_km_appstream_id example.quendal.KorvaneManager)

# Programs.
install(TARGETS korvane-manager korvane-manager-cli COMPONENT manager)
# Loaded by bash-completion on the first Tab after the command's name.
install(FILES ${PROJECT_SOURCE_DIR}/cli/korvane-manager-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvane-manager-cli COMPONENT manager)
# Started with administrator rights by the Uninstall; found there by aaxRemoverProgram().
install(TARGETS km-aax-remove RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/korvane-manager COMPONENT manager)
install(TARGETS qxp3 km-download-service COMPONENT tools)
install(DIRECTORY ${KM_DEMO_CATALOGUE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane-manager-tools/demo-catalogue
        COMPONENT tools)

# Launcher entry and AppStream data (maker name and address escaped for XML).
install(FILES ${_km_desktop}/korvane-manager.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT manager)
foreach(_km_part NAME WEB)
  string(REPLACE "&" "&amp;" KM_XML_MAKER_${_km_part} "${KM_MAKER_${_km_part}}")
  string(REPLACE "<" "&lt;" KM_XML_MAKER_${_km_part} "${KM_XML_MAKER_${_km_part}}")
  string(REPLACE ">" "&gt;" KM_XML_MAKER_${_km_part} "${KM_XML_MAKER_${_km_part}}")
endforeach()
configure_file(${_km_desktop}/korvane-manager.metainfo.xml.in ${_km_out}/${_km_appstream_id}.metainfo.xml @ONLY)
install(FILES ${_km_out}/${_km_appstream_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT manager)

# Icons in the hicolor theme, scaled from the window's logo.
find_program(KM_CONVERT NAMES convert magick REQUIRED)
set(_km_logo ${PROJECT_SOURCE_DIR}/app/resources/logo.png)
set(_km_icons "")
foreach(_km_size 16 22 24 32 48 64 128 256)
  set(_km_dir ${_km_out}/icons/${_km_size}x${_km_size})
  add_custom_command(
    OUTPUT ${_km_dir}/korvane-manager.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_km_dir}
    COMMAND ${KM_CONVERT} ${_km_logo} -background none -filter Lanczos -resize ${_km_size}x${_km_size} -strip
            PNG32:${_km_dir}/korvane-manager.png.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${_km_dir}/korvane-manager.png.tmp ${_km_dir}/korvane-manager.png
    DEPENDS ${_km_logo}
    COMMENT "Scaling the logo to a ${_km_size} x ${_km_size} icon"
    VERBATIM)
  list(APPEND _km_icons ${_km_dir}/korvane-manager.png)
  install(FILES ${_km_dir}/korvane-manager.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_km_size}x${_km_size}/apps COMPONENT manager)
endforeach()

# Documents, gzipped without a time stamp: a manual page per program; in each
# package its copyright and changelog; the README in the manager's.
set(_km_manual_pages_manager app/desktop/korvane-manager.1 cli/korvane-manager-cli.1)
set(_km_manual_pages_tools tools/qxp3/qxp3.1 tools/download_service/km-download-service.1)

find_program(KM_GZIP gzip REQUIRED)
set(_km_gzipped "")
# km_gzip_document(<template> <file name>): configures the template into the
# package files folder and compresses it; the .gz goes to _km_gzipped.
function(km_gzip_document template name)
  configure_file(${template} ${_km_out}/${name} @ONLY)
  add_custom_command(OUTPUT ${_km_out}/${name}.gz
                     COMMAND ${KM_GZIP} -9 -n -f -k ${_km_out}/${name}
                     DEPENDS ${_km_out}/${name}
                     COMMENT "Compressing ${name}"
                     VERBATIM)
  set(_km_gzipped ${_km_gzipped} ${_km_out}/${name}.gz PARENT_SCOPE)
endfunction()

configure_file(${PROJECT_SOURCE_DIR}/cmake/package/copyright.in ${_km_out}/copyright @ONLY)
km_gzip_document(${PROJECT_SOURCE_DIR}/cmake/package/changelog.in changelog)
foreach(_km_component manager tools)
  string(TOUPPER ${_km_component} _km_upper)
  install(FILES ${_km_out}/copyright ${_km_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${_km_upper}_PACKAGE_NAME}
          COMPONENT ${_km_component})
  foreach(_km_page ${_km_manual_pages_${_km_component}})
    get_filename_component(_km_name ${_km_page} NAME)
    km_gzip_document(${PROJECT_SOURCE_DIR}/${_km_page}.in man/${_km_name})
    install(FILES ${_km_out}/man/${_km_name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${_km_component})
  endforeach()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvane-manager
        COMPONENT manager)
add_custom_target(km-package-files ALL DEPENDS ${_km_icons} ${_km_gzipped})

# Package settings.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-manager)
set(CPACK_PACKAGE_VENDOR "${KM_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${KM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${KM_MAKER_WEB}/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL manager tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # <name>_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_MANAGER_DESCRIPTION
    "installer for the Korvane drum plug-ins and blendQ6
Korvane Manager installs and keeps up to date the Korvane drum-accompaniment
plug-in, its companion blendQ6 and their sounds, styles and manuals. Type the
customer key, press Connect, choose per package and press Start Install: the
packages are downloaded from the maker's download service, unpacked into the
plug-in and content folders and recorded. Uninstall removes them again.
korvane-manager-cli does the same from a terminal, without a display.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "package tool and reference download service for Korvane Manager
Tools for makers and testers of Korvane Manager packages: qxp3 packs a folder
into a package archive, lists and verifies archives; km-download-service
answers the manager's requests from a catalogue folder on the loopback
interface. A demo catalogue to serve is in
/usr/share/korvane-manager-tools/demo-catalogue.")
include(CPack)
