# kesto_error_libraries(<folder> <dest> <languages...>)
# The error-text libraries "ERR_<language>.dll", each from its own table
# <folder>/ERR_<language>.txt, built into DEST. Every table holds exactly the
# ids of the English one: a table that lacks one of them, or holds one the
# English table does not, stops the configuration (the bridge would show an
# empty text for that code in that language). The target
# qor_error_libraries builds them all.
function(kesto_error_libraries folder dest)
  kesto_string_library(qor_err_ENG NAME "ERR_ENG.dll" DEST "${dest}" TABLE "${folder}/ERR_ENG.txt" IDS english)
  set(targets qor_err_ENG)
  foreach(language IN LISTS ARGN)
    if(language STREQUAL "ENG")
      continue()
    endif()
    set(table "${folder}/ERR_${language}.txt")
    kesto_string_library(qor_err_${language} NAME "ERR_${language}.dll" DEST "${dest}" TABLE "${table}" IDS ids)
    list(APPEND targets qor_err_${language})
    set(lacking ${english})
    list(REMOVE_ITEM lacking ${ids})
    set(extra ${ids})
    list(REMOVE_ITEM extra ${english})
    list(LENGTH lacking lacks)
    list(LENGTH extra has)
    if(lacks OR has)
      string(REPLACE ";" ", " lacking "${lacking}")
      string(REPLACE ";" ", " extra "${extra}")
      message(FATAL_ERROR "${table}: not the ids of ERR_ENG.txt (lacks: ${lacking}; not in it: ${extra})")
    endif()
  endforeach()
  add_custom_target(qor_error_libraries)
  add_dependencies(qor_error_libraries ${targets})
endfunction()
