# Turns the staged installation into what the Debian package holds. cpack
# runs it (CPACK_PRE_BUILD_SCRIPTS) after installing the files into its
# staging folder and before building the package from them: the manual page
# is compressed and the installed Markdown files' links to it follow, and
# the copyright file, the changelog of a native package and lintian's
# overrides are added, as Debian asks of every package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc_folder "${staged}/${CPACK_ZORV_DOCDIR}")
set(man_folder "${staged}/${CPACK_ZORV_MANDIR}/man1")
set(overrides_folder "${staged}/share/lintian/overrides")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# gzip -9n: the best compression, and neither name nor time in the header.
function(compress source target)
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
  file(CHMOD "${target}" PERMISSIONS ${readable})
endfunction()

# The changelog's first entry has to be the version being packaged.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/changelog" entry LIMIT_COUNT 1)
string(FIND "${entry}" "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) " at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "packaging/changelog: its first entry is not for version ${CPACK_PACKAGE_VERSION}")
endif()

compress("${man_folder}/zorv.1" "${man_folder}/zorv.1.gz")
file(REMOVE "${man_folder}/zorv.1")
file(GLOB markdown "${doc_folder}/*.md")
foreach(page IN LISTS markdown)
  file(READ "${page}" text)
  string(REPLACE "/man1/zorv.1)" "/man1/zorv.1.gz)" text "${text}")
  file(WRITE "${page}" "${text}")
endforeach()

compress("${CMAKE_CURRENT_LIST_DIR}/changelog" "${doc_folder}/changelog.gz")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/copyright" "${doc_folder}/copyright")
file(CHMOD "${doc_folder}/copyright" PERMISSIONS ${readable})
file(MAKE_DIRECTORY "${overrides_folder}")
file(CHMOD "${staged}/share/lintian" "${overrides_folder}"
     PERMISSIONS ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides" "${overrides_folder}/zorv")
file(CHMOD "${overrides_folder}/zorv" PERMISSIONS ${readable})
