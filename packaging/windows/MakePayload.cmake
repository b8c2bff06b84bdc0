# cmake -P: the program folder the setup program installs, in STAGE.
# Variables: PROGRAM, KEMAR, SOURCE_DIR, VERSION, STAGE, STRIP (may be empty).
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${PROGRAM} ${KEMAR} DESTINATION ${STAGE})
if(STRIP)
  get_filename_component(name ${PROGRAM} NAME)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE}/${name} COMMAND_ERROR_IS_FATAL ANY)
endif()
file(COPY ${SOURCE_DIR}/Lang ${SOURCE_DIR}/Sounds DESTINATION ${STAGE}
  PATTERN ".gitkeep" EXCLUDE)
file(WRITE ${STAGE}/VERSION "${VERSION}\n")
