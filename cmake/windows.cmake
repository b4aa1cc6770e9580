# The Windows build: plain Win32 C++ with no Qt. Included by the top-level CMakeLists.txt when
# cross-building for Windows.
enable_language(C RC)
set(CMAKE_C_STANDARD 11)

# The host and plugins are Unicode Win32 programs for Windows 7 and later (newer calls are looked up at run time).
add_library(kovrel_win32 INTERFACE)
target_compile_definitions(kovrel_win32 INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
                                                  WINVER=0x0601)
target_link_libraries(kovrel_win32 INTERFACE kovrel_warnings)

# nlohmann/json is header-only: the plugins and tests use Debian's copy. Only its own folder is put
# on the include path, never the host system's /usr/include.
find_path(KOVREL_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT KOVREL_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
endif()
set(kovrel_json_include ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${KOVREL_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${kovrel_json_include})
add_library(kovrel_json INTERFACE)
target_include_directories(kovrel_json SYSTEM INTERFACE ${kovrel_json_include})

if(KOVREL_BUILD_TESTS)
  enable_testing()
  # GoogleTest from the sources that Debian's googletest package installs.
  set(KOVREL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${KOVREL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
endif()

add_subdirectory(host/test_engine)
add_subdirectory(plugins/windows)
add_subdirectory(host)
