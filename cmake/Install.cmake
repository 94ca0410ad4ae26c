# `cmake --install` lays out what another project needs for find_package(Kandrel): the shell, the application
# library, the SDK and kandrel-pack. The signing keys stay where they are.

install(TARGETS kandrel-pack RUNTIME DESTINATION bin)
install(TARGETS kandrel_shell RUNTIME DESTINATION libexec/kandrel)
install(TARGETS kandrel_apps ARCHIVE DESTINATION lib)
install(DIRECTORY sdk DESTINATION share/kandrel)
install(DIRECTORY host/apps host/link DESTINATION include/kandrel/host FILES_MATCHING PATTERN *.h)
install(DIRECTORY port/apps port/drivers DESTINATION include/kandrel/port)
install(FILES host/apps/built_program.cpp DESTINATION share/kandrel)

get_target_property(application_link_options kandrel_native INTERFACE_LINK_OPTIONS)
configure_file(cmake/KandrelConfig.cmake.in KandrelConfig.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/KandrelConfig.cmake DESTINATION lib/cmake/Kandrel)
