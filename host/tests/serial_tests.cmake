# Included by ctest after the discovered cases. The applies of real-size
# personal dictionaries keep a core busy for minutes under the sanitizers; run
# beside the other cases on a loaded machine they can outlast the tool's own
# 180 s deadline, so they run alone. (A name the build has not discovered is
# passed over.)
set_tests_properties(HostUserDictionary.AHostRestartsAfterALargeApplyAndTypesFromIt
                     HostUserDictionary.AnApplyLandsWhileTheUserTypesAKeyEveryFifthOfASecond
                     PROPERTIES RUN_SERIAL TRUE)
