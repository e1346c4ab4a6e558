# Serving the embedded front end (framework::serve_asset): a small library of its own, so that
# the asset tests and the fuzz target need no more than this; lornavi_framework carries it.
pkg_check_modules(LORNAVI_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
add_library(lornavi_asset_serving STATIC ${CMAKE_CURRENT_LIST_DIR}/assets.cpp)
target_include_directories(lornavi_asset_serving PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lornavi_asset_serving PUBLIC Boost::json lornavi_encoding
                                            PRIVATE PkgConfig::LORNAVI_BROTLIDEC OpenSSL::Crypto)
target_link_libraries(lornavi_framework PUBLIC lornavi_asset_serving)
