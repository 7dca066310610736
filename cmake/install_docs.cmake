# Installs the README and the guide into the documentation folder with their
# relative links right where they land. In the source tree they link to the
# manual page, the examples and each other by their places there
# (../man/zorv.1, ../examples/library.def, docs/guide.md); each such link
# becomes the way from the installed copy to where that file is installed.
# Links to anything else (anchors, addresses) stay as they are.
#
# Run at install time by an install(CODE) rule, with zorv_source_dir,
# zorv_binary_dir, zorv_doc_dir and zorv_man_dir set (the last two as
# GNUInstallDirs gives them: under the prefix, or absolute).

# Where a file of the source tree (a path relative to its root) is installed,
# under the prefix as install() rules write it, or "" for one that is not.
function(installed_place path out)
  if(path STREQUAL "README.md")
    set(place "${zorv_doc_dir}/README.md")
  elseif(path STREQUAL "docs/guide.md")
    set(place "${zorv_doc_dir}/guide.md")
  elseif(path STREQUAL "man/zorv.1")
    set(place "${zorv_man_dir}/man1/zorv.1")
  elseif(path MATCHES "^examples(/.*)?$")
    set(place "${zorv_doc_dir}/examples${CMAKE_MATCH_1}")
  else()
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  cmake_path(ABSOLUTE_PATH place BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
  set(${out} "${place}" PARENT_SCOPE)
endfunction()

# The text of the source file `doc` (relative to the source root) with each
# Markdown link target "](target)" that names an installed file rewritten.
function(installed_text doc out)
  file(READ "${zorv_source_dir}/${doc}" rest)
  cmake_path(GET doc PARENT_PATH source_folder)
  installed_place("${doc}" self)
  cmake_path(GET self PARENT_PATH installed_folder)
  set(text "")
  while(rest MATCHES "\\]\\(([^()#: \t\n]+)(#[^() \t\n]*)?\\)")
    set(link "${CMAKE_MATCH_0}")
    set(target "${CMAKE_MATCH_1}")
    set(anchor "${CMAKE_MATCH_2}")
    string(FIND "${rest}" "${link}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(LENGTH "${link}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    cmake_path(APPEND source_folder "${target}" OUTPUT_VARIABLE linked)
    cmake_path(NORMAL_PATH linked)
    installed_place("${linked}" place)
    if(place)
      # A prefix given relative to the working folder is the same for both.
      cmake_path(ABSOLUTE_PATH place BASE_DIRECTORY "/")
      cmake_path(ABSOLUTE_PATH installed_folder BASE_DIRECTORY "/")
      file(RELATIVE_PATH target "${installed_folder}" "${place}")
      set(link "](${target}${anchor})")
    endif()
    string(APPEND text "${before}${link}")
  endwhile()
  set(${out} "${text}${rest}" PARENT_SCOPE)
endfunction()

# Each rewritten copy is written under a name of its own in the build folder
# (two installs may run at once) and installed from there.
string(RANDOM LENGTH 12 zorv_docs_tag)
set(zorv_docs_staging "${zorv_binary_dir}/installed-docs-${zorv_docs_tag}")
foreach(zorv_doc IN ITEMS README.md docs/guide.md)
  installed_text("${zorv_doc}" zorv_doc_text)
  installed_place("${zorv_doc}" zorv_doc_place)
  cmake_path(GET zorv_doc_place FILENAME zorv_doc_name)
  cmake_path(GET zorv_doc_place PARENT_PATH zorv_doc_folder)
  file(WRITE "${zorv_docs_staging}/${zorv_doc_name}" "${zorv_doc_text}")
  file(INSTALL "${zorv_docs_staging}/${zorv_doc_name}"
       DESTINATION "${zorv_doc_folder}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE_RECURSE "${zorv_docs_staging}")
