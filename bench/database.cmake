# The in-memory graph and the record encoding: inserts with the store's property indexes,
# indexed against scanned queries, and node-record encode/decode against a table CRC pass.
tessary_bench(database_bench database_bench.cc LIBS ostrune)
