# zy-symbol-data and what it generates: the engine's symbol dictionary in dict/
# and the symbol panel's name, keyword and emoticon files in data/symbol/, both
# beside the built programs. Inputs are Debian's unicode-data and
# unicode-cldr-core, and our own emoticons.json.

find_package(BZip2 REQUIRED)
add_executable(zy-symbol-data zy_symbol_data.cpp symbol_tables.cpp unicode_sources.cpp
               unihan_readings.cpp)
target_link_libraries(zy-symbol-data PRIVATE Tesselink::ZyEngine Tesselink::Common BZip2::BZip2)

set(TESSELINK_UNICODE_DATA "/usr/share/unicode" CACHE PATH "Directory of the Unicode Character Database")
set(TESSELINK_CLDR_DATA "/usr/share/unicode/cldr" CACHE PATH "Directory of the CLDR data")
set(symbol_data_dir ${CMAKE_BINARY_DIR}/data/symbol)
set(symbol_data_files
    ${CMAKE_BINARY_DIR}/dict/symbol_v0.2.lexon ${symbol_data_dir}/EmojiNames.tsv
    ${symbol_data_dir}/SymbolNames.tsv ${symbol_data_dir}/SymbolSearchKeywords.tsv
    ${symbol_data_dir}/emoticons.json)
set(symbol_data_inputs
    ${TESSELINK_UNICODE_DATA}/emoji/emoji-test.txt ${TESSELINK_UNICODE_DATA}/UnicodeData.txt
    ${TESSELINK_UNICODE_DATA}/Unihan_Readings.txt.bz2
    ${TESSELINK_CLDR_DATA}/common/annotations/zh.xml
    ${TESSELINK_CLDR_DATA}/common/annotationsDerived/zh.xml
    ${CMAKE_CURRENT_SOURCE_DIR}/emoticons.json)
add_custom_command(
  OUTPUT ${symbol_data_files}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:zy-symbol-data>
          --unicode ${TESSELINK_UNICODE_DATA} --cldr ${TESSELINK_CLDR_DATA}
          --emoticons ${CMAKE_CURRENT_SOURCE_DIR}/emoticons.json
          --dict ${CMAKE_BINARY_DIR}/dict --data ${symbol_data_dir}
  DEPENDS zy-symbol-data ${symbol_data_inputs}
  COMMENT "Generating the symbol dictionary and the symbol data"
  VERBATIM)
add_custom_target(symbol_data ALL DEPENDS ${symbol_data_files})

if(TARGET tesselink_zyengine_tests)
  add_dependencies(tesselink_zyengine_tests symbol_data)
endif()
