# Options of `cmake --graphviz`: the project's own targets, without the link-feature markers and
# the imported libraries.
set(GRAPHVIZ_IGNORE_TARGETS ".*LINK_LIBRARY.*" "^Qt6::.*" "^QCoro6::.*" "^OpenSSL::.*" "^ZLIB::.*"
    "^Threads::.*" "^PkgConfig::.*" "^nlohmann_json::.*" "^GTest::.*" "^benchmark::.*" "^WrapAtomic.*"
    "^-.*" "^/.*" "^Wrap.*" "^OpenGL::.*" "^Qt::.*")
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
