# `cmake --install`, and the Debian package that `cpack` makes of it.
#
# The programs find each other, their modules and their resources from where they stand, so the tree works under any
# prefix, and the names of these folders are fixed.

install(TARGETS wendrel-host WendrelPrivacyGuard WendrelAudioRestore WendrelMicrophoneRestore wendrel-audio-server
                WendrelAudio WendrelMic
        RUNTIME DESTINATION bin LIBRARY DESTINATION lib/wendrel)
install(DIRECTORY ${PROJECT_BINARY_DIR}/share/wendrel DESTINATION share)
install(FILES packaging/app.wendrel.mac.desktop DESTINATION share/applications)
install(FILES packaging/app.wendrel.mac.svg DESTINATION share/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Wendrel <support@wendrel.invalid>" CACHE STRING "The maintainer that the package names")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote-desktop host for X11 desktops")
set(CPACK_PACKAGE_DESCRIPTION
    "Streams this computer's screen and sound to a registered device, and takes
its keyboard, pointer, microphone, clipboard and shared folder in return.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

# The libraries that are linked are found by themselves. The lists name what is loaded, started or spoken to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without these there is no window, or no device can be registered.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS
  ca-certificates
  "default-dbus-session-bus | dbus-session-bus"
  "gnome-keyring | keepassxc | libkf5wallet-bin"
  hicolor-icon-theme
  libqt6svg6
  qt6-qpa-plugins
  xdg-utils
)
# Without one of these, one feature says that it is unavailable, or one language cannot be read.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS
  avahi-daemon
  fonts-inter
  fonts-noto-cjk
  gvfs-backends
  gvfs-fuse
  "pulseaudio | pipewire-pulse"
)

include(CPack)
