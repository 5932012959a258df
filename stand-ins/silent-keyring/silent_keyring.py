#!/usr/bin/python3
# A Secret Service on the session bus that answers a lookup (nothing stored)
# but never answers a call that would write or unlock, as a keyring does
# while it waits for a prompt nobody can answer. Prints "ready" once it owns
# org.freedesktop.secrets. Run on a private session bus only.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg direction="in" type="s" name="algorithm"/>
      <arg direction="in" type="v" name="input"/>
      <arg direction="out" type="v" name="output"/>
      <arg direction="out" type="o" name="result"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}" name="attributes"/>
      <arg direction="out" type="ao" name="unlocked"/>
      <arg direction="out" type="ao" name="locked"/>
    </method>
    <method name="Unlock">
      <arg direction="in" type="ao" name="objects"/>
      <arg direction="out" type="ao" name="unlocked"/>
      <arg direction="out" type="o" name="prompt"/>
    </method>
    <method name="ReadAlias">
      <arg direction="in" type="s" name="name"/>
      <arg direction="out" type="o" name="collection"/>
    </method>
    <method name="CreateCollection">
      <arg direction="in" type="a{sv}" name="properties"/>
      <arg direction="in" type="s" name="alias"/>
      <arg direction="out" type="o" name="collection"/>
      <arg direction="out" type="o" name="prompt"/>
    </method>
    <method name="GetSecrets">
      <arg direction="in" type="ao" name="items"/>
      <arg direction="in" type="o" name="session"/>
      <arg direction="out" type="a{o(oayays)}" name="secrets"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
</node>
"""

held = []  # calls left without an answer, kept so they are never answered


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    if method == "OpenSession" and params.unpack()[0] != "plain":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "only plain sessions")
    elif method == "OpenSession":
        invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), "/org/freedesktop/secrets/session/s1")))
    elif method == "SearchItems":
        invocation.return_value(GLib.Variant("(aoao)", ([], [])))
    else:
        held.append(invocation)


def on_get_property(_conn, _sender, _path, _iface, _name):
    return GLib.Variant("ao", [])


def on_bus(conn, _name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/org/freedesktop/secrets", info, on_call, on_get_property, None)


def on_name(_conn, _name):
    print("ready", flush=True)


def on_lost(_conn, _name):
    print("could not own org.freedesktop.secrets", file=sys.stderr, flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
