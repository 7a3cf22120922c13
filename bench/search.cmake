# Search benchmarks: the tokenizer's throughput, and the idea index against Xapian's in-memory
# backend and SQLite FTS5 on the Debian corpora. Either comparison is left out quietly when its
# library is not installed.
tessary_bench(tokenizer_bench tokenizer_bench.cc
  LIBS tessary-query tessary-ffi ZLIB::ZLIB nlohmann_json::nlohmann_json)

tessary_bench(search_bench search_bench.cc
  LIBS tessary-query ZLIB::ZLIB nlohmann_json::nlohmann_json)

find_path(TESSARY_XAPIAN_INCLUDE_DIR xapian.h)
find_library(TESSARY_XAPIAN_LIBRARY xapian)
if(TESSARY_XAPIAN_INCLUDE_DIR AND TESSARY_XAPIAN_LIBRARY)
  target_include_directories(search_bench SYSTEM PRIVATE ${TESSARY_XAPIAN_INCLUDE_DIR})
  target_link_libraries(search_bench PRIVATE ${TESSARY_XAPIAN_LIBRARY})
  target_compile_definitions(search_bench PRIVATE TESSARY_BENCH_XAPIAN)
endif()

find_path(TESSARY_SQLITE3_INCLUDE_DIR sqlite3.h)
find_library(TESSARY_SQLITE3_LIBRARY sqlite3)
if(TESSARY_SQLITE3_INCLUDE_DIR AND TESSARY_SQLITE3_LIBRARY)
  target_include_directories(search_bench SYSTEM PRIVATE ${TESSARY_SQLITE3_INCLUDE_DIR})
  target_link_libraries(search_bench PRIVATE ${TESSARY_SQLITE3_LIBRARY})
  target_compile_definitions(search_bench PRIVATE TESSARY_BENCH_SQLITE)
endif()

# A store searched as a user meets it: the kept file against a fresh build, and whole
# `tessary search` processes against the sqlite3 command on an on-disk FTS5 table.
if(TESSARY_SQLITE3_INCLUDE_DIR AND TESSARY_SQLITE3_LIBRARY AND TARGET tessary)
  tessary_bench(store_search_bench store_search_bench.cc
    LIBS tessary-store ZLIB::ZLIB nlohmann_json::nlohmann_json ${TESSARY_SQLITE3_LIBRARY})
  target_include_directories(store_search_bench SYSTEM PRIVATE ${TESSARY_SQLITE3_INCLUDE_DIR})
  target_compile_definitions(store_search_bench PRIVATE TESSARY_CLI="$<TARGET_FILE:tessary>")
  add_dependencies(store_search_bench tessary)
endif()
