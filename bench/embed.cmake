# Sentence embeddings: our forward pass's throughput on one core and on all of them.
tessary_bench(embed_bench embed_bench.cc LIBS tessary-embed ZLIB::ZLIB nlohmann_json::nlohmann_json)
target_compile_definitions(embed_bench PRIVATE TESSARY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Meaning search's recall and speed against exact search, and the vectors' memory.
tessary_bench(meaning_bench meaning_bench.cc
  LIBS tessary-search tessary-embed ZLIB::ZLIB nlohmann_json::nlohmann_json)
