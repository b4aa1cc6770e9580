# GCC's -Wnull-dereference fires on Qt Widgets' inline d-pointer accessors once they are inlined
# (qwidget.h, qscopedpointer.h), which -isystem does not hide. Every Widgets target of the desktop
# program turns that one warning off for its own sources; all the others stay errors.
function(kovrel_relax_widgets_warnings target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
endfunction()
