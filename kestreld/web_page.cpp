/*
 * Holds the browser side of the hub as string literals compiled into the program. A request path
 * goes through FindWebAsset to one entry of a fixed table, which pairs a content type with a view
 * of the text. The browser loads the page first, and the page pulls in the style and the script.
 * The script then asks /api/session whether to show the login form or the house, and from there
 * the state events of /api/events keep the page up to date. The three texts share element ids and
 * class names, so a renamed one must change in each text that uses it.
 */
#include "kestreld/web_page.h"

#include <array>

namespace kestrel::hub {

namespace {

// The login form and the house both start hidden, so neither shows until start() in the script
// knows whether a session exists. The script tag has defer because the script attaches its
// listeners as it runs: without it, the body would not be parsed yet and $('login') would be null.
// The chart image has no src here; render() sets it once the state says there is a chart, with the
// chart's version in the query, so that a new version makes the browser fetch a new picture and an
// unchanged one does not.
constexpr std::string_view Html = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kestrel</title>
<link rel="stylesheet" href="/app.css">
<script src="/app.js" defer></script>
</head>
<body>
<header><h1>Kestrel</h1><button id="logout" type="button" hidden>Log out</button></header>
<main>
<div id="banner" role="alert" hidden></div>
<form id="login" hidden>
<h2>Log in</h2>
<label for="user">User name</label><input id="user" name="user" autocomplete="username" required>
<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password" required>
<button type="submit">Log in</button>
<p id="login-error" role="alert"></p>
</form>
<div id="house" hidden>
<p id="result" role="status" aria-live="polite"></p>
<section aria-labelledby="h-modules"><h2 id="h-modules">Modules</h2>
<ul id="modules"></ul></section>
<section aria-labelledby="h-device"><h2 id="h-device">CP290</h2>
<dl id="device"></dl></section>
<section aria-labelledby="h-log"><h2 id="h-log">What the house did</h2>
<label for="filter">Module</label> <select id="filter"><option value="">All modules</option></select>
<ol id="log"></ol></section>
<section id="week" aria-labelledby="h-week" hidden><h2 id="h-week">The week ahead</h2>
<div id="chart"><img id="chart-img" alt="What each module does this week, as the CP290 will run it"></div></section>
</div>
</main>
</body>
</html>
)HTML";

// The [hidden] rule needs its !important: #login sets display:grid, which would otherwise beat the
// browser's own rule for the hidden attribute and keep the form on screen. Colours go through the
// variables in :root, so the dark scheme only redefines those. A module's controls span a row of
// their own on narrow screens; from 48rem the list item has three columns and they take the third.
// #result keeps a minimum height so that the sections below do not jump when its text appears.
constexpr std::string_view Css =
    R"CSS(:root{color-scheme:light dark;--fg:#111;--bg:#fff;--line:#888;--on:#0a5a12;--off:#555;--warn:#8a1010;--btn:#e8e8e8}
@media (prefers-color-scheme:dark){:root{--fg:#eee;--bg:#121212;--line:#777;--on:#7de08a;--off:#bbb;--warn:#ff8a8a;--btn:#2a2a2a}}
*{box-sizing:border-box}[hidden]{display:none!important}
body{margin:0;font:1rem/1.4 system-ui,sans-serif;color:var(--fg);background:var(--bg)}
header{display:flex;align-items:center;justify-content:space-between;padding:.5rem 1rem;border-bottom:1px solid var(--line)}
h1{font-size:1.4rem;margin:0}h2{font-size:1.15rem;margin:1.2rem 0 .5rem}
main{max-width:68rem;margin:0 auto;padding:0 1rem 2rem}
button,select,input{font:inherit;color:inherit}
button{min-height:2.75rem;min-width:3.5rem;padding:.3rem .8rem;border:1px solid var(--line);border-radius:.4rem;background:var(--btn);cursor:pointer}
button:focus-visible,input:focus-visible,select:focus-visible{outline:3px solid var(--fg);outline-offset:2px}
#login{display:grid;gap:.4rem;max-width:22rem}
#login input{padding:.5rem;border:1px solid var(--line);border-radius:.3rem;background:var(--bg)}
#banner{margin:1rem 0;padding:.8rem;border:2px solid var(--warn);color:var(--warn);font-weight:bold}
#modules{list-style:none;margin:0;padding:0}
#modules li{display:grid;grid-template-columns:1fr auto;gap:.3rem .8rem;padding:.6rem 0;border-bottom:1px solid var(--line)}
.name{font-weight:bold}.addr,.desc,.since{color:var(--off);font-size:.9rem}
.state{font-weight:bold}.state.on{color:var(--on)}.state.off{color:var(--off)}
.controls{grid-column:1/-1;display:flex;flex-wrap:wrap;gap:.5rem;align-items:center}
.controls input[type=range]{flex:1 1 8rem;min-height:2.75rem}
#device{display:grid;grid-template-columns:auto 1fr;gap:.2rem 1rem;margin:0}#device dt{font-weight:bold}#device dd{margin:0}
#log{padding-left:1.2rem;font-family:ui-monospace,monospace;font-size:.9rem;overflow-wrap:anywhere}
#chart{overflow-x:auto;border:1px solid var(--line)}#chart img{display:block;max-width:none}
#result{min-height:1.4em;font-weight:bold}
@media (forced-colors:active){button{border:1px solid ButtonText}#banner{border-color:CanvasText;color:CanvasText}}
@media (min-width:48rem){#modules li{grid-template-columns:12rem 1fr auto}.controls{grid-column:auto}}
)CSS";

// render() compares each row's JSON plus the device's open flag with the key stored on its list
// item and, while the targets stay the same, rebuilds just the rows that differ; replacing them
// all would take away the focus or a slider being dragged. Levels run backwards: 0 is full
// brightness and 15 the dimmest, so level 5 gives 100-33.3, shown as 67%, with the slider at
// 15-5=10. Dragging updates the figure; the command goes out on release. A closed event source
// leads to a session check: 401 shows the login form, another status starts again after a second.
constexpr std::string_view Js = R"JS('use strict';
let token='',source=null,state=null,filter='',newest='';
const $=id=>document.getElementById(id);
function el(tag,cls,text){const e=document.createElement(tag);if(cls)e.className=cls;if(text!==undefined)e.textContent=text;return e;}
async function api(path,body){
  const opt=body===undefined?{}:{method:'POST',headers:{'Content-Type':'application/json','X-Kestrel-Token':token},body:JSON.stringify(body)};
  const r=await fetch(path,opt);let data={};try{data=await r.json();}catch(e){}
  return {status:r.status,data};
}
function showLogin(message){
  if(source){source.close();source=null;}
  token='';$('house').hidden=true;$('logout').hidden=true;$('login').hidden=false;
  $('login-error').textContent=message||'';
}
async function start(){
  const r=await api('/api/session');
  if(r.status!==200){showLogin(r.status===401?'':r.data.error);return;}
  token=r.data.token;$('login').hidden=true;$('house').hidden=false;$('logout').hidden=false;
  source=new EventSource('/api/events');
  source.addEventListener('state',e=>{state=JSON.parse(e.data);render();});
  source.onerror=async()=>{if(source&&source.readyState===EventSource.CLOSED){const s=await api('/api/session');if(s.status===401)showLogin('The session ended: log in again');else setTimeout(start,1000);}};
}
$('login').addEventListener('submit',async e=>{
  e.preventDefault();
  const r=await api('/api/login',{user:$('user').value,password:$('password').value});
  $('password').value='';
  if(r.status===200){start();}else{$('login-error').textContent=r.data.error||('Refused ('+r.status+')');}
});
$('logout').addEventListener('click',async()=>{await api('/api/logout',{});showLogin('Logged out');});
$('filter').addEventListener('change',()=>{filter=$('filter').value;loadLog();});
async function send(row,action,level){
  const name=row.name||row.target;
  $('result').textContent=name+' '+actionText(action,level)+': sending';
  const body={target:row.target,action};if(action==='dim')body.level=level;
  const r=await api('/api/command',body);
  if(r.status===401){showLogin('The session ended: log in again');return;}
  $('result').textContent=r.data.text||(name+': '+(r.data.error||('refused ('+r.status+')')));
}
function percent(level){return Math.round(100-level*100/15);}
function actionText(action,level){return action==='on'?'On':action==='off'?'Off':'Dim '+percent(level)+'%';}
function stateText(row){
  if(!row.known)return 'not known';
  if(!row.on)return 'Off';
  return row.level>=0?'On, '+percent(row.level)+'%':'On';
}
function renderRow(row){
  const li=el('li');li.dataset.target=row.target;
  const who=el('div');who.append(el('div','name',row.name||row.target),el('div','addr',(row.group?'Group ':'')+row.target));
  if(row.description)who.append(el('div','desc',row.description));
  const st=el('div');const s=el('div','state '+(row.known?(row.on?'on':'off'):''),stateText(row));s.dataset.state=row.known?(row.on?'on':'off'):'unknown';
  st.append(s);if(row.since)st.append(el('div','since',row.since+(row.source?' by '+row.source:'')));
  const c=el('div','controls');
  const label=row.name||row.target;
  for(const a of ['on','off']){const b=el('button','',a==='on'?'On':'Off');b.type='button';b.dataset.action=a;b.setAttribute('aria-label',label+' '+(a==='on'?'On':'Off'));b.disabled=!state.device.open;b.onclick=()=>send(row,a);c.append(b);}
  if(row.dimmable){
    const id='dim-'+row.target.replace(/,/g,'-');const r=el('input');r.type='range';r.min=0;r.max=15;r.step=1;r.id=id;
    const lv=row.level>=0?row.level:0;r.value=15-lv;r.setAttribute('aria-label',label+' brightness');r.disabled=!state.device.open;
    const out=el('output','',percent(lv)+'%');out.htmlFor=id;
    r.oninput=()=>{out.textContent=percent(15-r.value)+'%';};r.onchange=()=>send(row,'dim',15-r.value);
    c.append(r,out);
  }
  li.append(who,st,c);return li;
}
function render(){
  const d=state.device;
  $('banner').hidden=d.open&&d.answering;
  $('banner').textContent=!d.open?'The CP290 is gone: '+d.problem+'. Commands are refused until it is back.':(!d.answering?'The CP290 does not answer: '+d.problem:'');
  const ul=$('modules');const old=new Map([...ul.children].map(li=>[li.dataset.target,li]));
  const keys=state.rows.map(r=>JSON.stringify(r)+d.open);
  if(ul.children.length!==state.rows.length||state.rows.some((r,i)=>ul.children[i].dataset.target!==r.target)){
    ul.replaceChildren(...state.rows.map((r,i)=>{const li=renderRow(r);li.dataset.key=keys[i];return li;}));
  }else{
    state.rows.forEach((r,i)=>{const li=old.get(r.target);if(li.dataset.key!==keys[i]){const n=renderRow(r);n.dataset.key=keys[i];li.replaceWith(n);}});
  }
  const dl=$('device');dl.replaceChildren();
  const add=(k,v)=>dl.append(el('dt','',k),el('dd','',v));
  add('Port',d.port+(d.open?' (open)':' (not open)'));add('Answering',d.answering?'yes':'no');
  add('Clock',d.clock||'not read yet (a run through the hub reads it)');add('Events held',d.eventsKnown?String(d.eventsHeld):'not read yet');
  const f=$('filter');const keep=f.value;const opts=[el('option','','All modules')];opts[0].value='';
  for(const r of state.rows){if(r.group)continue;const o=el('option','',(r.name?r.name+' ':'')+r.target);o.value=r.target;opts.push(o);}
  f.replaceChildren(...opts);f.value=keep;
  $('week').hidden=!state.chart;
  const img=$('chart-img');const src='/chart.svg?v='+state.chartVersion;if(state.chart&&img.getAttribute('src')!==src)img.setAttribute('src',src);
  const top=state.log.length?state.log[0]:'';
  if(filter){if(top!==newest)loadLog();}else{showLog(state.log);}
  newest=top;
}
function showLog(lines){$('log').replaceChildren(...lines.map(l=>el('li','',l)));}
async function loadLog(){
  if(!filter){if(state)showLog(state.log);return;}
  const r=await api('/api/log?module='+encodeURIComponent(filter));
  if(r.status===200)showLog(r.data);
}
start();
)JS";

// The paths repeat the href and src in Html, so a path changed here must change there too. The
// array's size is written out: an entry beyond it fails to compile, while a size too large leaves
// entries with an empty path and a null Type. Each Body views a literal, which lives as long as
// the program.
const std::array<std::pair<std::string_view, WebAsset>, 3> Assets = {{
    {"/", {"text/html; charset=utf-8", Html}},
    {"/app.css", {"text/css; charset=utf-8", Css}},
    {"/app.js", {"text/javascript; charset=utf-8", Js}},
}};

}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
  // Bound by reference, so the address returned is that of the table's own entry and stays valid
  // while the program runs; with a copy it would dangle.
  for (const auto& [name, asset] : Assets) {
    // The match is exact: "/app.js" is found, "/app.js?v=1" and "/index.html" are not.
    if (name == path) return &asset;
  }
  return nullptr;
}

std::size_t WebAssetBytes() {
  std::size_t bytes = 0;
  // Counts the bodies alone, in bytes of UTF-8 rather than characters; paths and content types are
  // left out.
  for (const auto& entry : Assets) bytes += entry.second.Body.size();
  return bytes;
}

}  // namespace kestrel::hub
