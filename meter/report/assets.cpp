#include "report.hpp"

namespace brevane_meter::report {

const std::string& style_sheet() {
    static const std::string s = R"CSS(
:root{--bg:#0d1117;--panel:#161b22;--border:#30363d;--text:#e6edf3;--muted:#8b949e;--accent:#58a6ff;--ok:#3fb950;--warn:#d29922;--err:#f85149}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font:14px/1.5 system-ui,-apple-system,Segoe UI,sans-serif}
header{display:flex;gap:16px;align-items:center;padding:14px 20px;border-bottom:1px solid var(--border);position:sticky;top:0;background:var(--bg);z-index:1}
.brand{font-size:18px;font-weight:700}.brand span{color:var(--accent)}
.stage{color:var(--muted);flex:1}
.pill{padding:4px 10px;border-radius:999px;font-size:12px;font-weight:600;text-transform:uppercase;letter-spacing:.04em}
.pill.running{color:var(--accent);background:rgba(88,166,255,.15)}.pill.finished{color:var(--ok);background:rgba(63,185,80,.15)}
#cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:12px;padding:16px 20px}
.card{background:var(--panel);border:1px solid var(--border);border-radius:8px;padding:12px 14px}
.card .label{color:var(--muted);font-size:12px;text-transform:uppercase}.card .value{font-size:22px;font-weight:700;margin-top:4px}
.ok{color:var(--ok)}.bad{color:var(--err)}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(320px,1fr));gap:16px;padding:0 20px 16px}
.panel{background:var(--panel);border:1px solid var(--border);border-radius:8px;padding:14px 16px;margin:0 20px 16px}
.grid .panel{margin:0}
.panel h3{margin:0 0 10px;font-size:13px;color:var(--muted);text-transform:uppercase}
canvas{width:100%;height:200px;display:block}
.dist .row{display:flex;align-items:center;gap:10px;margin:4px 0}
.dist .code{width:60px;font-weight:600}.s2{color:var(--ok)}.s4,.s5{color:var(--err)}
.dist .bar{height:14px;border-radius:4px;background:var(--accent);min-width:2px}.dist .n{color:var(--muted)}
.muted{color:var(--muted)}
footer{padding:16px 20px 40px;color:var(--muted);font-size:12px}
table.summary{width:100%;border-collapse:collapse}table.summary td{padding:6px 10px;border-bottom:1px solid var(--border)}
table.summary td:first-child{color:var(--muted);width:40%}
.verdict{background:rgba(88,166,255,.08);border:1px solid var(--border);border-left:3px solid var(--accent);border-radius:6px;padding:12px 14px;margin:0 20px 16px}
table.resp{width:100%;border-collapse:collapse}table.resp th,table.resp td{text-align:left;vertical-align:top;padding:8px 10px;border-bottom:1px solid var(--border)}
table.resp th{color:var(--muted);font-weight:600;font-size:12px;text-transform:uppercase}
table.resp td.count{font-weight:700;white-space:nowrap}table.resp td.status{font-weight:600;white-space:nowrap}
table.resp pre{margin:0;max-height:220px;overflow:auto;white-space:pre-wrap;word-break:break-word;background:var(--bg);border:1px solid var(--border);border-radius:6px;padding:8px;font-size:12px}
)CSS";
    return s;
}

const std::string& app_script() {
    static const std::string s = R"JS(
(function(){
function num(v,d){d=d||0;if(typeof v!=='number'||isNaN(v))return '0';return v.toLocaleString('en-US',{minimumFractionDigits:d,maximumFractionDigits:d});}
function bytes(v){v=v||0;var u=['B','KB','MB','GB','TB'],i=0;while(v>=1024&&i<4){v/=1024;i++;}return num(v,i===0?0:1)+' '+u[i];}
function el(id){return document.getElementById(id);}
function mk(tag,cls,text){var e=document.createElement(tag);if(cls)e.className=cls;if(text!==undefined)e.textContent=text;return e;}
function setup(c){var w=c.clientWidth||600,h=c.clientHeight||200,r=window.devicePixelRatio||1;c.width=w*r;c.height=h*r;var g=c.getContext('2d');g.setTransform(r,0,0,r,0,0);g.clearRect(0,0,w,h);return {g:g,w:w,h:h};}
function grid(g,l,t,pw,ph,ymax,whole){g.strokeStyle='#30363d';g.fillStyle='#8b949e';g.font='11px sans-serif';g.lineWidth=1;for(var i=0;i<=4;i++){var y=t+ph*i/4;g.beginPath();g.moveTo(l,y);g.lineTo(l+pw,y);g.stroke();var v=ymax*(1-i/4);g.fillText(whole?Math.round(v):(v<10?v.toFixed(1):Math.round(v)),4,y+3);}}
function series(c,pts,color,fill){if(!c)return;var s=setup(c),g=s.g,l=44,r=10,t=10,b=20,pw=s.w-l-r,ph=s.h-t-b;var ym=0;pts.forEach(function(p){ym=Math.max(ym,p.y);});if(ym<=0)ym=1;ym*=1.15;var x0=pts.length?pts[0].x:0,x1=pts.length>=2?pts[pts.length-1].x:1;if(x1===x0)x1=x0+1;grid(g,l,t,pw,ph,ym,false);if(!pts.length)return;g.strokeStyle=color||'#58a6ff';g.lineWidth=2;g.beginPath();pts.forEach(function(p,i){var x=l+(p.x-x0)/(x1-x0)*pw,y=t+ph-p.y/ym*ph;if(i)g.lineTo(x,y);else g.moveTo(x,y);});g.stroke();if(fill){g.lineTo(l+pw,t+ph);g.lineTo(l,t+ph);g.closePath();g.fillStyle=(color||'#58a6ff')+'22';g.fill();}}
function capacity(c,pts){var s=setup(c),g=s.g,l=44,r=10,t=10,b=24,pw=s.w-l-r,ph=s.h-t-b;var xm=1,ym=1;pts.forEach(function(p){xm=Math.max(xm,p.users);ym=Math.max(ym,p.p99);});ym*=1.15;grid(g,l,t,pw,ph,ym,true);var sorted=pts.slice().sort(function(a,b){return a.users-b.users;});g.strokeStyle='#58a6ff';g.lineWidth=2;g.beginPath();sorted.forEach(function(p,i){var x=l+p.users/xm*pw,y=t+ph-p.p99/ym*ph;if(i)g.lineTo(x,y);else g.moveTo(x,y);});g.stroke();pts.forEach(function(p){var x=l+p.users/xm*pw,y=t+ph-p.p99/ym*ph;g.fillStyle=p.probe?'#d29922':'#58a6ff';g.beginPath();g.arc(x,y,3.5,0,7);g.fill();g.fillStyle='#8b949e';g.fillText(String(p.users),x-6,s.h-8);});}
function render(s){
 var st=el('stage');if(st)st.textContent=s.stage||'';
 var pill=el('status-pill');if(pill){pill.textContent=s.finished?'finished':'running';pill.className=s.finished?'pill finished':'pill running';}
 var L=s.latency||{};
 var cards=[['Requests / s',num(s.rps),'ok'],['Active users',num(s.activeUsers)],['In flight',num(s.inFlight)],['Total',num(s.total)],['Success',num(s.success),'ok'],['Failed',num(s.failed),s.failed>0?'bad':''],['Timeouts',num(s.timeouts),s.timeouts>0?'bad':''],['Data',bytes(s.bytes)],['p50 / p95',num(L.p50,1)+' / '+num(L.p95,1)+' ms'],['p99 / max',num(L.p99,1)+' / '+num(L.max,1)+' ms']];
 var ce=el('cards');ce.textContent='';cards.forEach(function(c){var d=mk('div','card');d.appendChild(mk('div','label',c[0]));d.appendChild(mk('div','value '+(c[2]||''),c[1]));ce.appendChild(d);});
 var ser=s.series||[];
 series(el('chart-rps'),ser.map(function(p){return {x:p.t,y:p.rps};}),'#58a6ff',true);
 series(el('chart-lat'),ser.map(function(p){return {x:p.t,y:p.p95};}),'#d29922',true);
 series(el('chart-err'),ser.map(function(p){return {x:p.t,y:p.errRps};}),'#f85149',true);
 if(s.capacity&&s.capacity.length){el('capacity-panel').style.display='';capacity(el('chart-cap'),s.capacity);}
 var dist=el('status-dist');if(dist){dist.textContent='';var keys=Object.keys(s.status||{}).sort();if(!keys.length)dist.appendChild(mk('div','muted','no responses yet'));var mx=0;keys.forEach(function(k){mx=Math.max(mx,s.status[k]);});keys.forEach(function(k){var row=mk('div','row');row.appendChild(mk('span','code s'+k.charAt(0),k));var bar=mk('div','bar');bar.style.width=(s.status[k]/mx*100)+'%';var wrap=mk('div');wrap.style.flex='1';wrap.appendChild(bar);row.appendChild(wrap);row.appendChild(mk('span','n',num(s.status[k])));dist.appendChild(row);});}
 var re=el('responses');if(re){re.textContent='';var gs=s.responses||[];if(!gs.length){re.appendChild(mk('div','muted','no responses yet'));}else{var tb=mk('table','resp'),hr=mk('tr');['Count','Status','Size','Body'].forEach(function(h){hr.appendChild(mk('th','',h));});tb.appendChild(hr);gs.forEach(function(g){var tr=mk('tr');tr.appendChild(mk('td','count',num(g.count)));tr.appendChild(mk('td','status',String(g.status)));tr.appendChild(mk('td','',bytes(g.bytes)+(g.truncated?' · truncated':'')));var td=mk('td');if(g.binary)td.appendChild(mk('span','muted','⟨binary body⟩'));else td.appendChild(mk('pre','',String(g.sample||'').slice(0,1000)));tr.appendChild(td);tb.appendChild(tr);});re.appendChild(tb);}if(s.responsesOther>0)re.appendChild(mk('div','muted','+ '+num(s.responsesOther)+' more response(s) in other groups (not shown).'));}
}
var last=null;
if(typeof BREVANE_STATIC!=='undefined'){var go=function(){render(BREVANE_STATIC);};if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',go);else go();window.addEventListener('resize',go);}
else{var es=new EventSource('/events');es.onmessage=function(e){try{var s=JSON.parse(e.data);last=s;render(s);if(s.finished)es.close();}catch(err){}};window.addEventListener('resize',function(){if(last)render(last);});}
})();
)JS";
    return s;
}

}  // namespace brevane_meter::report
