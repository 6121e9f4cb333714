# The desktop integration that `cmake --install` and the Debian package put in place: the menu entry, the
# icon (scalable, and rendered to the PNG sizes desktops look for), the software-centre metadata, the manual
# pages, the bash completion, and the package's copyright and changelog.
set(VORN_APP_ID io.github.mastervorn.MasterVorn)
set(VORN_PACKAGE_MAINTAINER "Master Vorn developers <master-vorn@users.noreply.github.com>"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")
set(vorn_app_dir ${PROJECT_SOURCE_DIR}/resources/app)
set(vorn_icon ${vorn_app_dir}/master-vorn.svg)
set(vorn_metainfo ${vorn_app_dir}/${VORN_APP_ID}.metainfo.xml)
set(vorn_generated ${CMAKE_CURRENT_BINARY_DIR}/desktop-files)
set(vorn_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/master-vorn)

install(FILES ${vorn_app_dir}/${VORN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${vorn_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${vorn_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES resources/completion/master-vorn-cli.bash RENAME master-vorn-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES resources/package/copyright DESTINATION ${vorn_doc_dir})

# The release date comes from the metadata's entry for this version, so the two cannot disagree; a new
# version without an entry there stops the configuration.
file(READ ${vorn_metainfo} vorn_metainfo_text)
if(NOT vorn_metainfo_text MATCHES "<release version=\"${PROJECT_VERSION}\" date=\"([0-9-]+)\"")
    message(FATAL_ERROR "${vorn_metainfo} has no <release> for version ${PROJECT_VERSION}")
endif()
execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_1} 00:00:00"
                OUTPUT_VARIABLE VORN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(resources/package/changelog.in ${vorn_generated}/changelog @ONLY)

# Manual pages and the changelog are installed compressed, without a timestamp, as Debian's tools do.
find_program(VORN_GZIP gzip REQUIRED)
set(vorn_generated_files)
foreach(source IN ITEMS docs/man/master-vorn.1 docs/man/master-vorn-cli.1 ${vorn_generated}/changelog)
    get_filename_component(name ${source} NAME)
    set(compressed ${vorn_generated}/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${VORN_GZIP} ${source} ${compressed}
        DEPENDS ${source} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
    list(APPEND vorn_generated_files ${compressed})
endforeach()
install(FILES ${vorn_generated}/master-vorn.1.gz ${vorn_generated}/master-vorn-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vorn_generated}/changelog.gz DESTINATION ${vorn_doc_dir})

# The PNG sizes of the icon, rendered from the SVG at build time.
find_program(VORN_RSVG_CONVERT rsvg-convert)
if(VORN_RSVG_CONVERT)
    foreach(size IN ITEMS 16 32 48 64 128 256)
        set(png ${vorn_generated}/icons/${size}x${size}/master-vorn.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${vorn_generated}/icons/${size}x${size}
            COMMAND ${VORN_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${vorn_icon}
            DEPENDS ${vorn_icon} VERBATIM)
        list(APPEND vorn_generated_files ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
else()
    message(WARNING "rsvg-convert not found (librsvg2-bin, scripts/setup): only the scalable icon is installed")
endif()
add_custom_target(vorn_desktop_files ALL DEPENDS ${vorn_generated_files})
