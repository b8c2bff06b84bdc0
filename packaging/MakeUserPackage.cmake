# cmake -P: lays out the per-user package "Quellbeck_Setup_<version>.tar.gz":
# one folder with the program, the modules it loads (in modules/ beside it),
# Lang/, Sounds/, install.sh and the menu files.
# Variables: PROGRAM, MODULES (a list of files), SOURCE_DIR, VERSION, OUT_DIR,
# STRIP (may be empty).
set(top quellbeck-${VERSION})
set(stage ${OUT_DIR}/user-package)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${top})
set(dest ${stage}/${top})
file(COPY ${PROGRAM} DESTINATION ${dest})
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${dest}/quellbeck COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(module IN LISTS MODULES)
  file(COPY ${module} DESTINATION ${dest}/modules)
  if(STRIP)
    get_filename_component(name ${module} NAME)
    execute_process(COMMAND ${STRIP} --strip-unneeded ${dest}/modules/${name}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
file(COPY ${SOURCE_DIR}/Lang ${SOURCE_DIR}/Sounds DESTINATION ${dest}
  PATTERN ".gitkeep" EXCLUDE)
file(COPY ${SOURCE_DIR}/packaging/install.sh DESTINATION ${dest})
file(WRITE ${dest}/VERSION "${VERSION}\n")
file(COPY ${SOURCE_DIR}/packaging/net.quellbeck.Quellbeck.desktop
  DESTINATION ${dest}/share/applications)
file(COPY ${SOURCE_DIR}/packaging/net.quellbeck.Quellbeck.svg
  DESTINATION ${dest}/share/icons/hicolor/scalable/apps)
file(COPY ${SOURCE_DIR}/packaging/net.quellbeck.Quellbeck.metainfo.xml
  DESTINATION ${dest}/share/metainfo)
set(archive ${OUT_DIR}/Quellbeck_Setup_${VERSION}.tar.gz)
execute_process(
  COMMAND tar --owner=0 --group=0 --numeric-owner --sort=name -czf ${archive} ${top}
  WORKING_DIRECTORY ${stage}
  COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${archive} digest)
message(STATUS "Per-user package: ${archive} (SHA-256 ${digest})")
