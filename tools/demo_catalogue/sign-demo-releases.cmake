# Writes and signs the release list of a demo catalogue folder:
#   cmake -DQXP3=<qxp3> -DMINISIGN=<minisign> -DKEY=<secret key> -DFOLDER=<catalogue>
#         -DSERIAL=<n> -DEXPIRES=<time> -P sign-demo-releases.cmake
# The key is the demo's own (demo-release-key-DEMO-ONLY.key, no password);
# a maker signs with a key that never leaves the maker's computer.
execute_process(COMMAND ${QXP3} release --catalogue ${FOLDER} --serial ${SERIAL} --expires ${EXPIRES}
                OUTPUT_FILE ${FOLDER}/public/releases.json RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "qxp3 release failed for ${FOLDER}")
endif()
execute_process(COMMAND ${MINISIGN} -S -s ${KEY} -m ${FOLDER}/public/releases.json
                        -t "demo release list ${SERIAL}"
                INPUT_FILE /dev/null RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "minisign could not sign ${FOLDER}/public/releases.json")
endif()
