# The kovrel-cloud program: the transport, every module that exists, and the operators' commands.
# Modules are linked only when their library exists, so the program builds while they land.
add_executable(kovrel-cloud ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(kovrel-cloud PRIVATE kovrel_server_http kovrel_server_routing Boost::program_options kovrel_warnings)
foreach(module store rules documents accounts mail live storage functions messaging operators)
  if(TARGET kovrel_server_${module})
    target_link_libraries(kovrel-cloud PRIVATE kovrel_server_${module})
  endif()
endforeach()
# The server allocates on one thread what another frees (commit results, documents, snapshot
# texts pass from io threads to the writer and the hub and back); jemalloc's per-thread caches
# take that better than glibc's arenas. Not under the sanitizers, which bring their own.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=address")
  target_sources(kovrel-cloud PRIVATE ${CMAKE_CURRENT_LIST_DIR}/allocator.cpp)
  target_link_libraries(kovrel-cloud PRIVATE PkgConfig::JEMALLOC)
endif()
# The contact form's mail goes to this address unless --support-email names another: by default the
# client's support address (the same cache variable as app/CMakeLists.txt's, so one setting names
# both).
set(KOVREL_SUPPORT_EMAIL "support@kovrel.example" CACHE STRING "Support address")
target_compile_definitions(kovrel-cloud PRIVATE KOVREL_DEFAULT_SUPPORT_EMAIL="${KOVREL_SUPPORT_EMAIL}")
# The two web addresses of the welcome mail: by default the client's (app/CMakeLists.txt).
set(KOVREL_WELCOME_APP_URL "https://kovrel.example/download" CACHE STRING "Welcome e-mail: where to get the program")
set(KOVREL_WELCOME_HELP_URL "https://kovrel.example/help" CACHE STRING "Welcome e-mail: where to find help")
target_compile_definitions(kovrel-cloud PRIVATE KOVREL_DEFAULT_WELCOME_APP_URL="${KOVREL_WELCOME_APP_URL}"
                                                KOVREL_DEFAULT_WELCOME_HELP_URL="${KOVREL_WELCOME_HELP_URL}")
# Asio's io_context is used here too (signal handling); see src/http/CMakeLists.txt.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/main.cpp PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
