# The Debian package that scripts/package builds with CPack: master-vorn_<version>_<arch>.deb. Its
# dependencies are read from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME master-vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Master Vorn developers")
set(CPACK_PACKAGE_CONTACT ${VORN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run, build and publish static web sites")
# The summary above is the synopsis line; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Master Vorn keeps a list of static site projects (folders with a package.json),
creates new ones from templates, runs their scripts as tasks and shows their
output, and publishes a project's output folder to a hosting service as a
content-addressed bundle, uploading only the parts the service lacks; or to a
server over SSH or a folder in atomic releases, or to an S3-compatible bucket.
.
master-vorn-cli publishes the same way from scripts and CI.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/mastervorn/master-vorn)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# OpenSSH's sftp program makes the hard links and the switch of a release on a server over SSH.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS openssh-client)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Modes as Debian's own packages have them, whatever the umask of the machine that builds it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
