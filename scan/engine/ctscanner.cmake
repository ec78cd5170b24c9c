# The standard engine decodes JPEG pages and uses the page pools and the
# image operations.
target_link_libraries(zrl_scan_engine PUBLIC zrl::jpeg zrl_scan_image)
