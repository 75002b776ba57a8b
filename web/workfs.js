// The workbook writer's files, mounted at /work in the workbook's worker:
// the workbook and the writer's temporary files are as large as the list,
// and the module's own memory is fixed and small. Each file is kept on
// disk in the browser's private storage for the page, through one of the
// access handles that the worker opened before the module started (they
// can only be opened asynchronously, and the writer opens its files as it
// goes); where there is no such storage (Chromium gives a page opened from
// the file system none) or no handle is free, in Blobs, which go to
// IndexedDB where the worker could open a database for them: the browser
// keeps a Blob that IndexedDB holds on disk, not in memory. Either way a
// file is a row of 1 MiB chunks, a few of them held as bytes at a time, so
// that the writer's many small writes and reads make few large ones. A
// chunk kept as a Blob is read back (the writer copies its temporary files
// and patches the zip's headers) with FileReaderSync, which workers have.
/* global Module, FS, MEMFS */
const WORK_CHUNK = 1 << 20;
// Chunks of a file held as bytes at a time. SQLite's sorts read several
// runs of one file by turns; with two held, each turn took its chunk back
// from the disk or a Blob for a few pages (a Blob's read, from the
// browser's store or IndexedDB, is slow): with sixteen, a deck of 300,000
// records took 8 s rather than 24 s from the file system, 7 s rather than
// 11 s served, and less memory either way.
const WORK_HELD = 16;

const WORKFS = {
  // The access handles not in use: { handle, name } each.
  free: [],
  // The database for the Blobs, or null; the chunks let go to Blobs since
  // they last went there: { key, chunk, blob } each. The database can only
  // be written asynchronously and the writer writes synchronously, so they
  // go there between the writer's calls (spill); what the writer writes
  // while it closes the workbook stays in memory until it is done.
  db: null,
  pending: [],
  mount(mount) {
    const root = MEMFS.mount(mount);
    root.node_ops = Object.assign({}, root.node_ops, {
      mknod: WORKFS.mknod,
      unlink(parent, name) {
        const node = FS.lookupNode(parent, name);
        MEMFS.node_ops.unlink(parent, name);
        node.unlinked = true;
        WORKFS.letGo(node);
      },
    });
    return root;
  },
  mknod(parent, name, mode, dev) {
    const node = MEMFS.node_ops.mknod(parent, name, mode, dev);
    if (FS.isFile(node.mode)) {
      node.node_ops = WORKFS.file_ops;
      node.stream_ops = WORKFS.stream_ops;
      node.opened = 0;
      node.disk = WORKFS.free.pop() || null;
      WORKFS.empty(node);
    }
    return node;
  },
  // Each chunk: { blob, saved, bytes, dirty }: its Blob, or whether it is
  // on disk; its bytes while held.
  empty(node) {
    node.chunks = [];
    node.held = [];
    node.usedBytes = 0;
    if (node.disk) node.disk.handle.truncate(0);
  },
  // A file removed and closed gives back its handle, or its Blobs.
  letGo(node) {
    if (!node.unlinked || node.opened > 0) return;
    const disk = node.disk;
    node.disk = null;
    WORKFS.empty(node);
    if (disk) {
      disk.handle.truncate(0);
      WORKFS.free.push(disk);
    }
  },
  // The chunk as bytes, held, and another let go to its Blob or the disk.
  hold(node, i) {
    let c = node.chunks[i];
    if (!c) c = node.chunks[i] = { blob: null, saved: false, bytes: null, dirty: false };
    if (c.bytes) return c;
    c.bytes = new Uint8Array(WORK_CHUNK);
    if (c.saved) {
      node.disk.handle.read(c.bytes, { at: i * WORK_CHUNK });
    } else if (c.blob) {
      c.bytes.set(new Uint8Array(new FileReaderSync().readAsArrayBuffer(c.blob)));
    }
    node.held.push(i);
    if (node.held.length > WORK_HELD) WORKFS.release(node, node.held.shift());
    return c;
  },
  release(node, i) {
    const c = node.chunks[i];
    if (c.dirty) {
      const bytes = c.bytes.subarray(0, Math.max(0, Math.min(WORK_CHUNK,
        node.usedBytes - i * WORK_CHUNK)));
      if (node.disk) {
        // A full disk or storage quota: the writer sees a failed write.
        let written = -1;
        try {
          written = node.disk.handle.write(bytes, { at: i * WORK_CHUNK });
        } catch (e) {
          written = -1;
        }
        if (written !== bytes.length) throw new FS.ErrnoError(28 /* ENOSPC */);
        c.saved = true;
      } else {
        c.blob = new Blob([bytes]);
        if (WORKFS.db) WORKFS.pending.push({ key: `${node.id}/${i}`, chunk: c, blob: c.blob });
      }
      c.dirty = false;
    }
    c.bytes = null;
  },
  // Calls `each(chunk, at, done, n)` for each chunk that the `length` bytes
  // from `position` fall in: `n` of them, from `at` in the chunk, `done`
  // into the run.
  eachChunk(position, length, each) {
    for (let done = 0; done < length;) {
      const i = Math.floor((position + done) / WORK_CHUNK);
      const at = position + done - i * WORK_CHUNK;
      const n = Math.min(length - done, WORK_CHUNK - at);
      each(i, at, done, n);
      done += n;
    }
  },
  // Puts the Blobs let go since the last time into the database, and takes
  // the database's own in their place, so that theirs are let go; a chunk
  // written again meanwhile keeps its newer Blob, which a later spill
  // takes. A full disk or quota fails the promise.
  async spill() {
    const db = WORKFS.db;
    const batch = WORKFS.pending.splice(0);
    if (!db || batch.length === 0) return;
    const done = (t) => new Promise((resolve, reject) => {
      t.oncomplete = resolve;
      t.onerror = () => reject(t.error);
      t.onabort = () => reject(t.error || new Error("the browser's storage refused the workbook"));
    });
    const put = db.transaction("chunks", "readwrite");
    for (const p of batch) put.objectStore("chunks").put(p.blob, p.key);
    await done(put);
    const get = db.transaction("chunks", "readonly");
    const stored = batch.map((p) => {
      const r = get.objectStore("chunks").get(p.key);
      return () => r.result;
    });
    await done(get);
    batch.forEach((p, k) => {
      const blob = stored[k]();
      if (p.chunk.blob === p.blob && blob) p.chunk.blob = blob;
    });
  },
  // The finished file: its Blob, or the name of its file in the storage,
  // whose handle the worker closes before it reads it.
  async fileOf(path) {
    const node = FS.lookupPath(path).node;
    while (node.held.length) WORKFS.release(node, node.held.shift());
    await WORKFS.spill();
    if (node.disk) {
      node.disk.handle.flush();
      return { name: node.disk.name };
    }
    return {
      blob: new Blob(Array.from(node.chunks, (c) => (c ? c.blob : new Uint8Array(WORK_CHUNK)))),
    };
  },
  file_ops: {
    getattr: (node) => MEMFS.node_ops.getattr(node),
    setattr(node, attr) {
      if (attr.size !== undefined) {
        // Only emptying a file is asked for (an open to write it anew).
        if (attr.size !== 0) throw new FS.ErrnoError(22 /* EINVAL */);
        WORKFS.empty(node);
      }
      const rest = Object.assign({}, attr);
      delete rest.size;
      MEMFS.node_ops.setattr(node, rest);
    },
  },
  stream_ops: {
    open(stream) {
      stream.node.opened += 1;
    },
    close(stream) {
      stream.node.opened -= 1;
      WORKFS.letGo(stream.node);
    },
    llseek: (stream, offset, whence) => MEMFS.stream_ops.llseek(stream, offset, whence),
    read(stream, buffer, offset, length, position) {
      const node = stream.node;
      const size = Math.max(0, Math.min(node.usedBytes - position, length));
      const to = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, size);
      WORKFS.eachChunk(position, size, (i, at, done, n) => {
        to.set(WORKFS.hold(node, i).bytes.subarray(at, at + n), done);
      });
      return size;
    },
    write(stream, buffer, offset, length, position) {
      const node = stream.node;
      const from = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
      // The new end first: a write across more chunks than are held lets
      // its first ones go while it goes on, and a chunk goes to the disk
      // or its Blob up to the file's end.
      node.usedBytes = Math.max(node.usedBytes, position + length);
      WORKFS.eachChunk(position, length, (i, at, done, n) => {
        const c = WORKFS.hold(node, i);
        c.bytes.set(from.subarray(done, done + n), at);
        c.dirty = true;
      });
      node.timestamp = Date.now();
      return length;
    },
  },
};

Module.preRun = [].concat(Module.preRun || [], () => {
  WORKFS.free = (Module.workHandles || []).slice();
  WORKFS.db = Module.workDb || null;
  FS.mkdir("/work");
  FS.mount(WORKFS, {}, "/work");
});
Module.fileOf = (path) => WORKFS.fileOf(path);
Module.spill = () => WORKFS.spill();
