// The listening side of a byte transport (Unix socket, pipes, service link)
// and the observer it reports to. Transports move opaque text: the reader
// above reassembles messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ipc/transport/generic_connection.h"
#include "common/util/non_copyable.h"

namespace hvx::ipc {

// Every call comes on the port's own thread.
class server_port_observer : private hvx::util::non_copyable {
 public:
  virtual ~server_port_observer() = default;
  // A connection was accepted; session_id tells sessions apart (0 on the API
  // socket, the user id of the process or of the peer on pipes and service links).
  virtual void on_connection_opened(std::shared_ptr<generic_connection> connection, std::uint32_t session_id) = 0;
  // Bytes arrived, never empty.
  virtual void on_data(std::shared_ptr<generic_connection> connection, std::string const& text) = 0;
  // Bytes whose writer the port has checked, with that process's user id as
  // the kernel reported it for these very bytes. Observers that do not ask
  // who wrote take them as on_data.
  virtual void on_data_from(std::shared_ptr<generic_connection> connection, std::string const& text,
                            std::uint32_t sender_uid) {
    on_data(std::move(connection), text);
  }
  // The connection is gone: end of stream, replaced by a newer client, or the port stopped.
  virtual void on_connection_closed(std::shared_ptr<generic_connection> connection) = 0;
  // The answer to bytes whose writer the port refuses because a file of the
  // machine's own that the check rests on may be changed by others (the
  // program table, a folder on its way, the program's file): no fault of the
  // peer's, which is told why before the port ends the connection. The text
  // to send as it is; empty for none.
  virtual std::string refusal_answer(std::string const& /*text*/, std::string const& /*reason*/) { return {}; }
};

class server_port : private hvx::util::non_copyable {
 public:
  virtual ~server_port() = default;
  // Begins serving; does nothing when already started.
  virtual void start(server_port_observer& observer) = 0;
  // Stops serving and waits until the port's thread has ended.
  virtual void stop() = 0;
  // Writes the text to the connection; callable from any thread. Text for a
  // closed or unknown connection is dropped.
  virtual void send(std::weak_ptr<generic_connection> connection, std::string const& text) = 0;
  // True when send never blocks its caller and keeps the order of the texts
  // of every connection whatever thread sends them: then callers write
  // through it from their own thread instead of through a writer thread.
  virtual bool sends_without_blocking() const { return false; }
};

}  // namespace hvx::ipc
